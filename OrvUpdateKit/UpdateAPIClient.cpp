/*
 * Asks the update service for a product's latest version and turns each way this can fail into an
 * UpdateError with a kind. A fetch checks the base URL, builds the request with the weighted
 * language list, sends it, and decodes the body only after a 200 answer. Decoding is strict: one
 * field of the wrong type rejects the whole answer, so a caller gets a complete response or an
 * exception. The client keeps no state between calls, and its language list comes from the caller,
 * usually by way of the environment lookup here.
 */
#include "OrvUpdateKit/UpdateAPIClient.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "UlaTools/DateHelpers.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace orv {

namespace {

// Latest-version answers are a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t maxAnswerBytes = 256 * 1024;

// "de_DE.UTF-8@euro" → "de-DE"; nothing for "C", "POSIX" and malformed names.
std::optional<std::string> languageTag(std::string name) {
    // Without a "." or "@" the search gives npos and substr keeps the whole name. Because the
    // suffix goes first, "C.UTF-8" is reduced to "C" and dropped by the next check as well.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    for (char& c : name) {
        if (c == '_') c = '-';
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return std::nullopt;
    }
    return name;
}

// Builds the header value from the list, best first: {"de_DE", "fr", "en"} gives "de-DE, fr;q=0.9,
// en;q=0.8". The result is empty when no entry yields a tag, and the caller then sends no such
// header.
std::string acceptLanguage(const std::vector<std::string>& languages) {
    std::ostringstream out;
    int weight = 10;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        auto tag = languageTag(languages[i]);
        // A rejected entry is passed over before the weight drops, so the accepted tags stay
        // evenly spaced.
        if (!tag) continue;
        if (out.tellp() > 0) out << ", ";
        out << *tag;
        if (weight < 10) out << ";q=0." << weight;
        // The weight stops at 1: from the tenth tag on each one gets q=0.1, since q=0 would mean
        // "not acceptable" in HTTP.
        if (weight > 1) --weight;
    }
    return out.str();
}

// An absent or null field is nothing; a field of another type fails the answer.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

std::int64_t integer(const nlohmann::json& value, const char* key) {
    // get<std::int64_t>() would turn 2.7 into 2 without an error, so the type is checked first. A
    // number written as 2.0 is parsed as floating point and is refused too.
    if (!value.is_number_integer())
        throw UpdateError(UpdateErrorKind::undecodableAnswer, std::string(key) + " is no integer");
    return value.get<std::int64_t>();
}

} // namespace

std::string describe(UpdateErrorKind kind) {
    switch (kind) {
    case UpdateErrorKind::networkError:
        return "the update service could not be reached";
    case UpdateErrorKind::serverError:
        return "the update service answered with an error";
    case UpdateErrorKind::undecodableAnswer:
        return "the update service's answer could not be read";
    case UpdateErrorKind::invalidEndpoint:
        return "the update service's address is not valid";
    case UpdateErrorKind::timeout:
        return "the update service did not answer in time";
    }
    // Reached only with a value outside the enumeration. Leaving out a default case lets compilers
    // warn when a new kind has no text.
    std::abort();
}

// Tells the two forms apart by length: 10 characters are a day, 20 a full timestamp.
// "2030-01-02T03:04:05Z" becomes midnight of 2030-01-02 plus 3 h, 4 min and 5 s.
std::optional<platform::WallTime> parseUtcTimestamp(const std::string& text) {
    if (text.size() == 10) return ula::dateFromDayText(text);
    int year, month, day, hour, minute, second;
    char tail = 0;
    int consumed = 0;
    // sscanf counts seven conversions, because %n stores the characters read without being
    // counted. Widths in the format are upper limits, so the consumed length must also be 20;
    // otherwise a shorter field followed by extra text could pass.
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second, &tail,
                    &consumed) != 7 ||
        tail != 'Z' || consumed != 20)
        return std::nullopt;
    // The year, month and day read above only check the shape; the date itself comes from the
    // first ten characters. %2d accepts a sign, hence the tests for negative values. Hour 24 and
    // second 60 are refused.
    auto dayStart = ula::dateFromDayText(text.substr(0, 10));
    if (!dayStart || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return *dayStart + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

LatestVersionResponse decodeLatestVersion(std::string_view answer) {
    try {
        const auto body = nlohmann::json::parse(answer);
        LatestVersionResponse latest;
        // at() throws when the key is missing, which makes version and build mandatory; the
        // handler below turns that into undecodableAnswer.
        latest.version = body.at("version").get<std::string>();
        latest.build = integer(body.at("build"), "build");
        latest.downloadUrl = optionalText(body, "downloadUrl");
        latest.releaseNotes = optionalText(body, "releaseNotes");
        if (body.contains("minimumBuild") && !body["minimumBuild"].is_null())
            latest.minimumBuild = integer(body["minimumBuild"], "minimumBuild");
        if (auto deadline = optionalText(body, "minimumBuildDeadline")) {
            latest.minimumBuildDeadline = parseUtcTimestamp(*deadline);
            // An unreadable deadline must fail the answer. Dropping it would leave a minimum build
            // without a deadline, which means the requirement applies at once.
            if (!latest.minimumBuildDeadline)
                throw UpdateError(UpdateErrorKind::undecodableAnswer, "minimumBuildDeadline");
        }
        return latest;
    } catch (const nlohmann::json::exception& error) {
        // Malformed JSON, missing keys and wrong types all arrive here. The UpdateErrors thrown
        // inside the block are no json::exception and pass through unchanged.
        throw UpdateError(UpdateErrorKind::undecodableAnswer, error.what());
    }
}

std::string UpdateAPIClient::defaultBaseURL() {
    return OrvEndpoints::updateServiceBaseUrl();
}

std::vector<std::string> UpdateAPIClient::userPreferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::istringstream in(list);
        for (std::string entry; std::getline(in, entry, ':');)
            if (auto tag = languageTag(entry)) languages.push_back(*tag);
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first of these variables that is set and not empty ends the search, even if it gives
        // no tag: LC_ALL=C hides LANG. With LANGUAGE="de:fr" and LANG="en_US.UTF-8" the result is
        // de, fr, en-US.
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        if (auto tag = languageTag(value)) languages.push_back(*tag);
        break;
    }
    if (languages.empty()) languages.push_back("en");
    return languages;
}

UpdateAPIClient::UpdateAPIClient(std::string baseURL, std::vector<std::string> preferredLanguages,
                                 double timeoutSeconds)
    : base(std::move(baseURL)), languages(std::move(preferredLanguages)), timeout(timeoutSeconds) {
    // Request paths are appended directly to the base, so it has to end in a slash.
    if (!base.empty() && base.back() != '/') base += '/';
}

LatestVersionResponse UpdateAPIClient::fetchLatestVersion(const std::string& productID, std::stop_token stop) const {
    // A query or fragment in the base would swallow the path appended below, so such a base is
    // refused before anything is sent.
    if (!platform::http::isSecureOrLoopback(base) || base.find('?') != std::string::npos ||
        base.find('#') != std::string::npos)
        throw UpdateError(UpdateErrorKind::invalidEndpoint, base);

    platform::http::Request request;
    request.url = base + "v1/products/" + platform::http::encodePathSegment(productID) + "/latest";
    request.headers = {{"Accept", "application/json"}};
    if (const auto header = acceptLanguage(languages); !header.empty())
        request.headers.emplace_back("Accept-Language", header);
    request.timeoutSeconds = timeout;
    request.stop = stop;
    request.maxBodyBytes = maxAnswerBytes;

    platform::http::Response response;
    const auto started = std::chrono::steady_clock::now();
    try {
        response = platform::http::send(request);
    } catch (const platform::http::TransportError& error) {
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The elapsed time decides the kind: with a time-out of 10, an error after 10 s or more is
        // a timeout, one after 0.2 s a networkError. The steady clock keeps changes of the system
        // time out of this.
        throw UpdateError(waited >= timeout ? UpdateErrorKind::timeout : UpdateErrorKind::networkError, error.what());
    }
    if (response.status != 200)
        throw UpdateError(UpdateErrorKind::serverError, "status " + std::to_string(response.status));

    return decodeLatestVersion(response.body);
}

} // namespace orv
