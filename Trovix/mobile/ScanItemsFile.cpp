/*
 * Converts between the JSON text of a list of scans and `ScannerItem` values. Decoding reads two
 * layouts, and the first array element decides which reader handles the whole list; encoding
 * writes just the current layout. Decoding is all or nothing: one element its reader refuses makes
 * the whole result empty instead of being skipped. The functions share no state, and malformed
 * JSON is reported through the empty result, not by an exception.
 */
#include "Trovix/mobile/ScanItemsFile.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace fs = std::filesystem;

namespace trovix::mobile {

namespace {

// Dates further than this from 1970 come from a damaged file, not a scan.
constexpr double scanItemsMaxSeconds = 1e11;

// Both letter cases are accepted, so 'c' and 'C' give 12. The -1 for other characters lets the
// caller refuse a bad escape before combining two digits.
int scanItemsHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Drops the "/"s that end a path other than "/" itself, so that one file
/// has one spelling whichever layout it was read from.
void dropTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
}

/// The path of an absolute file-URL text ("file://" + percent-encoded path);
/// nothing for any other text. The "/"s that end a folder are dropped.
std::optional<fs::path> scanItemsPathOfFileUrl(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) return std::nullopt;
    text.remove_prefix(scheme.size());
    if (!text.starts_with('/')) return std::nullopt;
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text. In "/a%2" the '%' is at 2 and the size is 4, so 2
        // + 2 >= 4 refuses it; "/a%20" has size 5 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = scanItemsHexDigit(text[i + 1]), low = scanItemsHexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Decoding works on bytes, not characters: "%20" gives 2 * 16 + 0 = 32, a space, and
        // "%C3%A9" gives the two UTF-8 bytes of one letter.
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Tested after decoding because "%00" becomes a null byte only then; such a byte would cut the
    // path short in system calls.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    dropTrailingSlashes(path);
    return fs::path(path);
}

/// One element of the current layout; nothing when it isn't one.
std::optional<ScannerItem> scanItemFromJson(const nlohmann::json& element) {
    const auto created = element.find("creationTimeInterval");
    const auto url = element.find("url");
    const auto root = element.find("rootFolderUrl");
    const auto duplicates = element.find("duplicateScanContent");
    const auto read = element.find("markedAsRead");
    const auto end = element.end();
    // Each presence test comes before its type test, since the end iterator must not be
    // dereferenced. All five keys are required; further keys are ignored.
    if (created == end || !created->is_number() || url == end || !url->is_string() || root == end ||
        !root->is_string() || duplicates == end || !duplicates->is_array() || read == end || !read->is_boolean())
        return std::nullopt;
    ScannerItem scan;
    scan.creationTimeInterval = created->get<double>();
    // The negated comparison also refuses NaN, which `> scanItemsMaxSeconds` would let through.
    // Both limits themselves are accepted.
    if (!(std::abs(scan.creationTimeInterval) <= scanItemsMaxSeconds)) return std::nullopt;
    const auto file = scanItemsPathOfFileUrl(url->get<std::string>());
    const auto folder = scanItemsPathOfFileUrl(root->get<std::string>());
    if (!file || !folder) return std::nullopt;
    scan.url = *file;
    scan.rootFolderUrl = *folder;
    for (const auto& value : *duplicates) {
        // A number written with a fraction, even 1.0, is not an integer here and refuses the
        // element.
        if (!value.is_number_integer()) return std::nullopt;
        scan.duplicateScanContent.push_back(value.get<std::int64_t>());
    }
    scan.markedAsRead = read->get<bool>();
    return scan;
}

/// One element of the earlier layout; its folder becomes the root folder.
std::optional<ScannerItem> interimScanItemFromJson(const nlohmann::json& element) {
    const auto path = element.find("path");
    const auto created = element.find("createdDate");
    const auto read = element.find("isRead");
    const auto end = element.end();
    if (path == end || !path->is_string() || created == end || !created->is_number() || read == end ||
        !read->is_boolean())
        return std::nullopt;
    const double seconds = created->get<double>();
    std::string text = path->get<std::string>();
    // This layout holds a plain path, so nothing is percent-decoded and a "%20" in it stays three
    // characters.
    if (!(std::abs(seconds) <= scanItemsMaxSeconds) || !text.starts_with('/') || text.find('\0') != std::string::npos)
        return std::nullopt;
    // Has to precede `parent_path()`: "/docs/a/" would yield "/docs/a" as its own root folder,
    // whereas "/docs/a" yields "/docs".
    dropTrailingSlashes(text);
    const fs::path url(text);
    return ScannerItem{seconds, url, url.parent_path(), {}, read->get<bool>()};
}

} // namespace

std::string scanItemPath(const fs::path& url) {
    return ula::composedIfUtf8(url.string());
}

std::string ScannerItem::scanPath() const {
    return scanItemPath(url);
}

std::optional<DecodedScanItems> decodeScanItems(const std::string& bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    DecodedScanItems decoded;
    // An empty array counts as the current layout and decodes to an empty list, which differs from
    // the empty optional of unreadable text. A list mixing layouts fails at the first element
    // lacking its reader's keys.
    decoded.interim = !json.empty() && json.front().is_object() && json.front().contains("path");
    for (const auto& element : json) {
        if (!element.is_object()) return std::nullopt;
        auto scan = decoded.interim ? interimScanItemFromJson(element) : scanItemFromJson(element);
        if (!scan) return std::nullopt;
        decoded.scans.push_back(std::move(*scan));
    }
    return decoded;
}

std::string encodeScanItems(const std::vector<ScannerItem>& scans) {
    // The ordered variant keeps the keys as inserted instead of sorting them. The key names must
    // match those `scanItemFromJson` looks up, or the written list can't be read back.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& scan : scans)
        json.push_back({{"creationTimeInterval", scan.creationTimeInterval},
                        {"url", ula::fileUrlString(scan.url)},
                        {"rootFolderUrl", ula::fileUrlString(scan.rootFolderUrl)},
                        {"duplicateScanContent", scan.duplicateScanContent},
                        {"markedAsRead", scan.markedAsRead}});
    return json.dump();
}

} // namespace trovix::mobile
