/*
 * Looks up the service addresses in the settings, each with its built-in default, and adds
 * campaign items to links that lead to the web store. campaignTaggedURL compares the host of the
 * link with that of the configured product page, both taken by urlHost, so changing that setting
 * also changes which links are tagged. Nothing is cached; a changed setting counts from the next
 * call.
 */
#include "OrvEndpoints/OrvEndpoints.hpp"

#include "Platform/Http/HttpClient.hpp"

#include <algorithm>
#include <cctype>

namespace orv {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string OrvEndpoints::updateServiceBaseUrl(const platform::SettingsStore& settings) {
    return settings.stringValue(updateServiceBaseUrlKey, defaultUpdateServiceBaseUrl);
}

std::string OrvEndpoints::webStoreProductPage(const platform::SettingsStore& settings) {
    return settings.stringValue(webStoreProductPageKey, defaultWebStoreProductPage);
}

std::string OrvEndpoints::supportEmailAddress(const platform::SettingsStore& settings) {
    return settings.stringValue(supportEmailAddressKey, defaultSupportEmailAddress);
}

std::string OrvEndpoints::directContactNumber(const platform::SettingsStore& settings) {
    return settings.stringValue(directContactNumberKey, defaultDirectContactNumber);
}

std::string OrvEndpoints::directContactBookingUrl(const platform::SettingsStore& settings) {
    return settings.stringValue(directContactBookingUrlKey, defaultDirectContactBookingUrl);
}

std::string OrvEndpoints::syncServerBaseUrl(const platform::SettingsStore& settings) {
    return settings.stringValue(syncServerBaseUrlKey, defaultSyncServerBaseUrl);
}

std::string OrvEndpoints::feedbackBaseUrl(const platform::SettingsStore& settings) {
    return settings.stringValue(feedbackBaseUrlKey, defaultFeedbackBaseUrl);
}

std::string OrvEndpoints::supportBaseUrl(const platform::SettingsStore& settings) {
    return settings.stringValue(supportBaseUrlKey, defaultSupportBaseUrl);
}

std::optional<std::string> urlHost(const std::string& url) {
    const std::string lower = lowerCased(url);
    std::size_t start;
    if (lower.rfind("https://", 0) == 0)
        start = 8;
    else if (lower.rfind("http://", 0) == 0)
        start = 7;
    else
        return std::nullopt;
    // The host part ends at the first of these, so a host name inside a path or query is not
    // looked at.
    const std::size_t end = lower.find_first_of("/?#", start);
    std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // An IPv6 address contains colons itself, so it is cut at its bracket before the port search:
    // "[::1]:8080" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        return authority.substr(0, close + 1);
    }
    if (const auto colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
    if (authority.empty()) return std::nullopt;
    return authority;
}

std::string campaignTaggedURL(const std::string& url, const std::optional<std::string>& content,
                              const platform::SettingsStore& settings) {
    const auto host = urlHost(url);
    const auto storeHost = urlHost(OrvEndpoints::webStoreProductPage(settings));
    // A product page setting without an http(s) host turns tagging off altogether.
    if (!host || !storeHost || *host != *storeHost) return url;
    std::string items = "utm_source=trovix&utm_medium=app";
    if (content) items += "&utm_content=" + platform::http::encodePathSegment(*content);
    // Split off first, so a question mark inside the fragment is not taken for a query.
    const std::size_t hash = url.find('#');
    std::string head = url.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    // Adds just the separator that is missing: "/a" gets "?", "/a?x=1" gets "&", and "/a?" or
    // "/a?x=1&" gets none.
    if (head.find('?') == std::string::npos)
        head += '?';
    else if (head.back() != '?' && head.back() != '&')
        head += '&';
    return head + items + fragment;
}

} // namespace orv
