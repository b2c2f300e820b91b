/*
 * Converts sync history and folder listing records to JSON and back, opens history records from
 * sealed boxes and lists folder trees. Writing goes through one template per record type, shared
 * by the sorted and the ordered JSON overloads, and the hashes build on the same output. Reading
 * takes each field through a checking converter that throws by way of fail; fromSealed turns such
 * a throw into an empty result. Times taken from the clock or the file system are first brought to
 * the precision JSON carries, so a record built here equals its copy after a round trip.
 */
#include "TrovixGlobal/SyncRecords.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Sealing.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fs = std::filesystem;

namespace trovix {
namespace {

// A time as its JSON number carries it, so records compare equal after a round trip.
platform::WallTime wirePrecision(platform::WallTime t) {
    // Goes to seconds and back, which drops whatever the number can't hold; a time that can't be
    // converted back is kept as it was.
    return ula::dateSinceReferenceDate(ula::secondsSinceReferenceDate(t)).value_or(t);
}

platform::WallTime now() {
    return wirePrecision(platform::Scheduler::shared().clock().wallNow());
}

// Throws the library's own exception type, so a caller needs only one catch for json::exception to
// cover these checks and the library's errors alike.
[[noreturn]] void fail(const std::string& key, const std::string& what) {
    throw nlohmann::json::type_error::create(302, key + ": " + what, nullptr);
}

// The result refers into `json`, so it is valid only while that object lives unchanged. A null
// value passes here and is rejected later by the type check of the converter.
const nlohmann::json& required(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) fail(key, "record is not a JSON object");
    auto it = json.find(key);
    if (it == json.end()) fail(key, "key not found");
    return *it;
}

// Returns a null pointer for a missing key and for an explicit null alike. Both readers call this
// after required has already established that `json` is an object.
const nlohmann::json* optionalValue(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

// Takes whole numbers in either JSON spelling: 3 and 3.0 both give 3, while 3.5 throws.
std::int64_t toInt64(const nlohmann::json& value, const char* key) {
    if (value.is_number_integer()) {
        // The library keeps large positive integers as unsigned; above the signed maximum the
        // conversion below would turn them negative.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            fail(key, "number out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The limit of 9.2e18 lies just under 2^63 (about 9.223e18), so the cast below can't
        // overflow. NaN fails too, since it is unequal to itself.
        if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) fail(key, "number is not an integer");
        return static_cast<std::int64_t>(d);
    }
    fail(key, "expected a number");
}

bool toBool(const nlohmann::json& value, const char* key) {
    if (!value.is_boolean()) fail(key, "expected true or false");
    return value.get<bool>();
}

std::string toText(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) fail(key, "expected a text");
    return value.get<std::string>();
}

platform::WallTime toDate(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) fail(key, "expected a number of seconds");
    const auto date = ula::dateSinceReferenceDate(value.get<double>());
    if (!date) fail(key, "date out of range");
    return *date;
}

ula::Uuid toUuid(const nlohmann::json& value, const char* key) {
    auto uuid = ula::Uuid::fromString(toText(value, key));
    if (!uuid) fail(key, "not a UUID");
    return *uuid;
}

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit digits, with "=" in place of digits
// that have no input byte. The single byte 0x4D becomes 0x4D0000, whose first two digits are 19
// and 16, giving "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = bytes[i] << 16;
        if (i + 1 < bytes.size()) chunk |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
        out += base64Alphabet[(chunk >> 18) & 63];
        out += base64Alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? base64Alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? base64Alphabet[chunk & 63] : '=';
    }
    return out;
}

// Strict standard base64: whole groups of four, padding only at the end.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            int value;
            // Padding is accepted only as the third or fourth character of the last group. Once
            // one "=" was seen, any other character rejects the text, so "TQ=A" fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                value = 0;
                ++padding;
            } else if (padding > 0) {
                return std::nullopt;
            } else if (const char* at = std::strchr(base64Alphabet, c); c != '\0' && at) {
                // The pointer's distance from the start of the alphabet is the digit's value. The
                // condition excludes a zero character because strchr would find the alphabet's
                // terminator for it and yield 64.
                value = static_cast<int>(at - base64Alphabet);
            } else {
                return std::nullopt;
            }
            chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
        }
        // Each padding character means one byte less: "TQ==" gives one byte, a group with one "="
        // gives two, a full group three.
        out.push_back(static_cast<std::uint8_t>(chunk >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
    }
    return out;
}

// The path part of a URL text: without "scheme://authority", query and fragment.
std::string urlPath(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        auto slash = url.find('/');
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    // When neither mark occurs, find_first_of returns npos and substr keeps the whole text.
    url = url.substr(0, url.find_first_of("?#"));
    return std::string(url);
}

// Decodes byte by byte, so multi-byte UTF-8 characters come together again in the output. A "%"
// without two hex digits after it is copied as it stands rather than rejected.
std::string percentDecoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits before decoding, so an escaped slash stays inside its name: "x/a%2Fb" gives "a/b", not
// "b". Trailing slashes are dropped first, so a folder URL ending in "/docs/" gives "docs".
std::string lastPathComponent(std::string_view url) {
    std::string path = urlPath(url);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Without this the root would give an empty name, as nothing follows its only slash.
    if (path == "/") return path;
    return percentDecoded(path.substr(path.rfind('/') + 1));
}

// Works on the decoded name and keeps its case: "a.tar.gz" gives "gz", while ".profile" and "a."
// give nothing.
std::string extensionOf(std::string_view url) {
    std::string name = lastPathComponent(url);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

// The order of these assignments is the key order in ordered JSON; plain nlohmann::json sorts its
// keys. A new field must be added here and in from_json, and if it is required there, records
// written earlier without it become unreadable.
template <class Json> void writeHistoryItem(Json& json, const HistoryItem& item) {
    json = Json::object();
    json["id"] = item.id.toString();
    json["uuid"] = item.uuid.toString();
    json["dbId"] = item.dbId;
    json["creationDate"] = ula::secondsSinceReferenceDate(item.creationDate);
    json["clientIdentifier"] = item.clientIdentifier;
    json["encryptionKey"] = item.encryptionKey;
    if (item.relativeSearchableFolderItemUrl)
        json["relativeSearchableFolderItemUrl"] = *item.relativeSearchableFolderItemUrl;
    if (item.relativeLocalUrl) json["relativeLocalUrl"] = *item.relativeLocalUrl;
    json["isDirectory"] = item.isDirectory;
    json["pageGroupId"] = item.pageGroupId;
    json["totalPageCount"] = item.totalPageCount;
    json["pageIndex"] = item.pageIndex;
    json["isDeleted"] = item.isDeleted;
    json["fileModifiedDate"] = ula::secondsSinceReferenceDate(item.fileModifiedDate);
    json["fileCreatedDate"] = ula::secondsSinceReferenceDate(item.fileCreatedDate);
    json["fileContentCreatedDate"] = ula::secondsSinceReferenceDate(item.fileContentCreatedDate);
    json["fileSize"] = item.fileSize;
    if (item.fileData) json["fileData"] = base64(*item.fileData);
    json["editModeActive"] = item.editModeActive;
    json["historyItemSyncType"] = static_cast<std::int64_t>(item.historyItemSyncType);
}

// Follows the same rules as writeHistoryItem; serverFileId is the one key left out when absent.
template <class Json> void writeFileStructureItem(Json& json, const FileStructureItem& item) {
    json = Json::object();
    json["id"] = item.id.toString();
    json["isFile"] = item.isFile;
    json["url"] = item.url;
    json["creationDate"] = ula::secondsSinceReferenceDate(item.creationDate);
    json["modificationDate"] = ula::secondsSinceReferenceDate(item.modificationDate);
    json["fileSize"] = item.fileSize;
    json["inSyncWithServer"] = item.inSyncWithServer;
    json["hasContent"] = item.hasContent;
    if (item.serverFileId) json["serverFileId"] = *item.serverFileId;
}

// Describes one path on disk under a fresh random id, so listing the same folder twice gives
// entries that compare unequal. A date the file system can't supply is replaced by the current
// time.
FileStructureItem treeItem(const fs::path& entry, bool isFile) {
    FileStructureItem item;
    item.id = ula::Uuid::random();
    item.isFile = isFile;
    item.url = ula::fileUrlString(entry);
    item.creationDate = wirePrecision(ula::fileCreationDate(entry).value_or(now()));
    item.modificationDate = wirePrecision(ula::fileModificationDate(entry).value_or(now()));
    item.fileSize = ula::fileSize(entry);
    item.inSyncWithServer = true;
    item.hasContent = true;
    return item;
}

} // namespace

std::optional<HistoryItemSyncTypes> historyItemSyncTypeFromRaw(std::int64_t raw) {
    // The bounds must follow the enum: a new case beyond 11 stays unreadable until the upper one
    // is raised. Without the check the cast would produce a value that matches no case.
    if (raw < 0 || raw > 11) return std::nullopt;
    return static_cast<HistoryItemSyncTypes>(raw);
}

bool HistoryItem::isNotUpload() const {
    return historyItemSyncType != HistoryItemSyncTypes::uploadNewFile &&
           historyItemSyncType != HistoryItemSyncTypes::uploadModifiedFile;
}

std::string HistoryItem::pathExtension() const {
    // The first URL present decides alone. If it has no extension the result is empty, even when
    // relativeLocalUrl has one.
    if (relativeSearchableFolderItemUrl) return extensionOf(*relativeSearchableFolderItemUrl);
    if (relativeLocalUrl) return extensionOf(*relativeLocalUrl);
    return {};
}

std::optional<HistoryItem> HistoryItem::fromSealed(std::span<const std::uint8_t> box, std::string_view base64Key) {
    auto opened = ula::chaChaPolyOpened(box, base64Key);
    if (!opened) return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value, which is
    // tested next. Fields that are missing or of a wrong type still throw from from_json, hence
    // the try block below.
    auto json = nlohmann::json::parse(opened->begin(), opened->end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return json.get<HistoryItem>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Copies URL, size and file dates from the entry, while creationDate and fileContentCreatedDate
// come from the clock. These are two separate readings, so they can differ slightly.
HistoryItem HistoryItem::forTreeEntry(const FileStructureItem& entry, std::string clientIdentifier,
                                      std::string encryptionKey) {
    HistoryItem item;
    item.id = ula::Uuid::random();
    item.uuid = ula::Uuid::random();
    item.dbId = -1;
    item.creationDate = now();
    item.clientIdentifier = std::move(clientIdentifier);
    item.encryptionKey = std::move(encryptionKey);
    item.relativeSearchableFolderItemUrl = entry.url;
    item.isDirectory = false;
    item.pageGroupId = 1;
    item.totalPageCount = 1;
    item.pageIndex = 0;
    item.isDeleted = false;
    item.fileModifiedDate = entry.modificationDate;
    item.fileCreatedDate = entry.creationDate;
    item.fileContentCreatedDate = now();
    item.fileSize = entry.fileSize;
    item.editModeActive = false;
    item.historyItemSyncType = HistoryItemSyncTypes::notDefined;
    return item;
}

std::string FileStructureItem::name() const {
    return lastPathComponent(url);
}

// The unit changes before the number reaches 1024: from 1000 KB on it shows MB, above 850 MB it
// shows GB. So 512000 bytes give "500.0KB", 1024000 bytes give 1000 / 1024 = "1.0MB", and 900 MB
// give 900 / 1024 = "0.9GB".
std::string FileStructureItem::formattedFileSize() const {
    char text[64];
    double kb = static_cast<double>(fileSize) / 1024;
    if (kb < 1000) {
        std::snprintf(text, sizeof text, "%.1fKB", kb);
    } else if (double mb = kb / 1024; mb > 850) {
        std::snprintf(text, sizeof text, "%.1fGB", mb / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1fMB", mb);
    }
    return text;
}

// Recurses depth first with the same `tree` and `visited`. For a folder /d holding sub/x.txt, the
// key "/d/sub" gets x.txt and then "/d" gets sub. A caller that passes the same `visited` again
// gets only paths not seen before. Entries keep the order of the directory iterator, which isn't
// sorted.
void buildFileTree(const fs::path& folder, FileTree& tree, std::set<std::string>& visited) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        // Skipping a hidden folder here also leaves out everything below it.
        if (entry.filename().string().starts_with('.')) continue;
        if (!visited.insert(entry.string()).second) continue;
        std::error_code statusError;
        // status follows links, so a link counts as what it points to, and one whose target is
        // gone is dropped by the next check.
        auto status = fs::status(entry, statusError);
        if (!fs::exists(status)) continue;
        bool isFolder = fs::is_directory(status);
        // A link to a folder is listed but not followed, so a link cycle can't
        // make the listing endless.
        if (isFolder && !fs::is_symlink(fs::symlink_status(entry, statusError))) buildFileTree(entry, tree, visited);
        // An empty folder appears as an entry of its parent but gets no key of its own. Whatever
        // isn't a folder is listed as a file.
        tree[entry.parent_path().string()].push_back(treeItem(entry, !isFolder));
    }
}

void to_json(nlohmann::json& json, const HistoryItem& item) {
    writeHistoryItem(json, item);
}
// ordered_json is a type of its own, so it needs this overload to come out in field order.
void to_json(nlohmann::ordered_json& json, const HistoryItem& item) {
    writeHistoryItem(json, item);
}
void to_json(nlohmann::json& json, const FileStructureItem& item) {
    writeFileStructureItem(json, item);
}
void to_json(nlohmann::ordered_json& json, const FileStructureItem& item) {
    writeFileStructureItem(json, item);
}

// Fills a local record and moves it into `item` at the very end, so a throw on any field leaves
// the caller's record untouched.
void from_json(const nlohmann::json& json, HistoryItem& item) {
    HistoryItem read;
    read.id = toUuid(required(json, "id"), "id");
    read.uuid = toUuid(required(json, "uuid"), "uuid");
    read.dbId = toInt64(required(json, "dbId"), "dbId");
    read.creationDate = toDate(required(json, "creationDate"), "creationDate");
    read.clientIdentifier = toText(required(json, "clientIdentifier"), "clientIdentifier");
    read.encryptionKey = toText(required(json, "encryptionKey"), "encryptionKey");
    if (auto v = optionalValue(json, "relativeSearchableFolderItemUrl"))
        read.relativeSearchableFolderItemUrl = toText(*v, "relativeSearchableFolderItemUrl");
    if (auto v = optionalValue(json, "relativeLocalUrl")) read.relativeLocalUrl = toText(*v, "relativeLocalUrl");
    read.isDirectory = toBool(required(json, "isDirectory"), "isDirectory");
    read.pageGroupId = toInt64(required(json, "pageGroupId"), "pageGroupId");
    read.totalPageCount = toInt64(required(json, "totalPageCount"), "totalPageCount");
    read.pageIndex = toInt64(required(json, "pageIndex"), "pageIndex");
    read.isDeleted = toBool(required(json, "isDeleted"), "isDeleted");
    read.fileModifiedDate = toDate(required(json, "fileModifiedDate"), "fileModifiedDate");
    read.fileCreatedDate = toDate(required(json, "fileCreatedDate"), "fileCreatedDate");
    read.fileContentCreatedDate = toDate(required(json, "fileContentCreatedDate"), "fileContentCreatedDate");
    read.fileSize = toInt64(required(json, "fileSize"), "fileSize");
    if (auto v = optionalValue(json, "fileData")) {
        auto bytes = fromBase64(toText(*v, "fileData"));
        if (!bytes) fail("fileData", "not base64");
        read.fileData = std::move(*bytes);
    }
    read.editModeActive = toBool(required(json, "editModeActive"), "editModeActive");
    // Goes through the 64-bit integer first, so an unknown number is rejected instead of being
    // cast to the enum. One bad value here fails the whole record.
    auto syncType = historyItemSyncTypeFromRaw(toInt64(required(json, "historyItemSyncType"), "historyItemSyncType"));
    if (!syncType) fail("historyItemSyncType", "data corrupted: no sync type with this value");
    read.historyItemSyncType = *syncType;
    item = std::move(read);
}

// Builds the result aside as the reader above does, so `item` changes only when every check has
// passed.
void from_json(const nlohmann::json& json, FileStructureItem& item) {
    FileStructureItem read;
    read.id = toUuid(required(json, "id"), "id");
    read.isFile = toBool(required(json, "isFile"), "isFile");
    read.url = toText(required(json, "url"), "url");
    read.creationDate = toDate(required(json, "creationDate"), "creationDate");
    read.modificationDate = toDate(required(json, "modificationDate"), "modificationDate");
    read.fileSize = toInt64(required(json, "fileSize"), "fileSize");
    read.inSyncWithServer = toBool(required(json, "inSyncWithServer"), "inSyncWithServer");
    read.hasContent = toBool(required(json, "hasContent"), "hasContent");
    if (auto v = optionalValue(json, "serverFileId")) read.serverFileId = toInt64(*v, "serverFileId");
    item = std::move(read);
}

} // namespace trovix

// Hashes the JSON text with its sorted keys, so the hash follows the written fields without a list
// of its own. Invalid UTF-8 is replaced because the default handler would throw, and a throw out
// of a noexcept function ends the program. fileData is part of the text, so the cost grows with
// its size.
std::size_t std::hash<trovix::HistoryItem>::operator()(const trovix::HistoryItem& item) const noexcept {
    nlohmann::json json = item;
    return std::hash<std::string>()(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Works like the history record's hash, including the replacement of invalid UTF-8. The id is part
// of the text, so two listings of one file normally hash differently.
std::size_t std::hash<trovix::FileStructureItem>::operator()(const trovix::FileStructureItem& item) const noexcept {
    nlohmann::json json = item;
    return std::hash<std::string>()(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
