#include "Trovix/mobile/ScannerItemsManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

namespace fs = std::filesystem;

namespace trovix::mobile {

namespace {

// Dates further than this from 1970 come from a damaged file, not a scan.
constexpr double scanItemsMaxSeconds = 1e11;

WallTime scanItemsWallTime(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

double scanItemsSeconds(WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

std::string scanPathOf(const fs::path& url) { return ula::composedIfUtf8(url.string()); }

bool scanFileExists(const fs::path& url) {
    std::error_code error;
    return fs::exists(url, error);
}

int scanItemsHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The path of an absolute file-URL text ("file://" + percent-encoded path);
/// nothing for any other text. A trailing "/" of a folder is dropped.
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
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = scanItemsHexDigit(text[i + 1]), low = scanItemsHexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    if (path.size() > 1 && path.ends_with('/')) path.pop_back();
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
    if (created == end || !created->is_number() || url == end || !url->is_string() || root == end ||
        !root->is_string() || duplicates == end || !duplicates->is_array() || read == end || !read->is_boolean())
        return std::nullopt;
    ScannerItem scan;
    scan.creationTimeInterval = created->get<double>();
    if (!(std::abs(scan.creationTimeInterval) <= scanItemsMaxSeconds)) return std::nullopt;
    const auto file = scanItemsPathOfFileUrl(url->get<std::string>());
    const auto folder = scanItemsPathOfFileUrl(root->get<std::string>());
    if (!file || !folder) return std::nullopt;
    scan.url = *file;
    scan.rootFolderUrl = *folder;
    for (const auto& value : *duplicates) {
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
    const std::string text = path->get<std::string>();
    if (!(std::abs(seconds) <= scanItemsMaxSeconds) || !text.starts_with('/') ||
        text.find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path url(text);
    return ScannerItem{seconds, url, url.parent_path(), {}, read->get<bool>()};
}

struct DecodedScanItems {
    std::vector<ScannerItem> scans;
    bool interim = false; ///< the earlier layout: to be written again
};

/// The scans of a file's bytes in either layout; nothing when the bytes are
/// damaged (or mix the layouts).
std::optional<DecodedScanItems> decodeScanItems(const std::string& bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    DecodedScanItems decoded;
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
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& scan : scans)
        json.push_back({{"creationTimeInterval", scan.creationTimeInterval},
                        {"url", ula::fileUrlString(scan.url)},
                        {"rootFolderUrl", ula::fileUrlString(scan.rootFolderUrl)},
                        {"duplicateScanContent", scan.duplicateScanContent},
                        {"markedAsRead", scan.markedAsRead}});
    return json.dump();
}

/// Midnight of the local day `time` falls in.
WallTime scanListDayStart(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()))));
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return WallTime(std::chrono::seconds(std::mktime(&local)));
}

/// The shortest decimal text that reads back as `value`, a whole number
/// keeping ".0" (1797372000 gives "1797372000.0").
std::string scanListShortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

PimItem scanListDayHeader(WallTime dayStart, std::int64_t count, WallTime newest) {
    return PimItem(stableUuid("scanheader:" + scanListShortestDecimal(scanItemsSeconds(dayStart))), "", "", 0, 0,
                   count, newest, newest, newest, PimItemTypes::scannerDateHeader, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, fs::path("/"), std::nullopt, std::nullopt);
}

ScannerItemsManager::Hooks& scanItemsSharedHooks() {
    static auto* hooks = new ScannerItemsManager::Hooks();
    return *hooks;
}

void applyScanItemsHooks(ScannerItemsManager& manager, const ScannerItemsManager::Hooks& hooks) {
    manager.setOnUnreadCountChange(hooks.onUnreadCountChange);
    manager.setAddRecentScanItemCallbackAction(hooks.addRecentScanItemCallbackAction);
    manager.setRequestSharingRefresh(hooks.requestSharingRefresh);
}

std::shared_ptr<ScannerItemsManager>& scanItemsCurrentShared() {
    static auto* current = new std::shared_ptr<ScannerItemsManager>();
    return *current;
}

} // namespace

std::string ScannerItem::scanPath() const { return scanPathOf(url); }

fs::path ScannerItemsManager::defaultFile() { return dataRootDirectoryUrl() / "scanItems.json"; }

std::shared_ptr<ScannerItemsManager> ScannerItemsManager::shared() {
    assert(platform::isMainThread());
    auto& current = scanItemsCurrentShared();
    const fs::path file = defaultFile();
    if (!current || current->storageUrl() != file) {
        current = std::make_shared<ScannerItemsManager>(file, nullptr, dataDirectoryUrl() / "scanItems.json");
        applyScanItemsHooks(*current, scanItemsSharedHooks());
    }
    return current;
}

void ScannerItemsManager::setSharedHooks(Hooks hooks) {
    scanItemsSharedHooks() = std::move(hooks);
    if (const auto& current = scanItemsCurrentShared()) applyScanItemsHooks(*current, scanItemsSharedHooks());
}

ScannerItemsManager::ScannerItemsManager(fs::path storageUrl, std::function<void()> onUnreadCountChange,
                                         fs::path interimUrl)
    : storage(std::move(storageUrl)), onUnreadCountChange(std::move(onUnreadCountChange)) {
    rows = loadScanItems(interimUrl);
}

std::vector<PimItem> ScannerItemsManager::loadScanItems(const fs::path& interimUrl) {
    std::optional<DecodedScanItems> decoded;
    std::optional<fs::path> takenOver; // an earlier file elsewhere, removed once written here
    try {
        auto read = platform::readStoreFile<DecodedScanItems>(storage, decodeScanItems);
        if (read.setAside)
            ula::logMessage("ScannerItemsManager: damaged recent scans kept as " + read.setAside->string());
        if (!read.value && !read.setAside && !interimUrl.empty() && interimUrl != storage) {
            read = platform::readStoreFile<DecodedScanItems>(interimUrl, decodeScanItems);
            if (read.setAside)
                ula::logMessage("ScannerItemsManager: damaged recent scans kept as " + read.setAside->string());
            if (read.value) takenOver = interimUrl;
        }
        decoded = std::move(read.value);
    } catch (const std::exception& e) {
        ula::logMessage(std::string("ScannerItemsManager: recent scans not read or not set aside, kept as they are: ") +
                        e.what());
        writable = false;
    }
    if (!decoded) return {};

    const std::size_t stored = decoded->scans.size();
    for (auto& scan : decoded->scans)
        if (scanFileExists(scan.url)) scans.push_back(std::move(scan));
    refreshUnreadUrlStrings();
    std::vector<PimItem> built;
    built.reserve(scans.size());
    for (const auto& scan : scans) built.push_back(listItem(scan));
    if (scans.size() != stored || decoded->interim || takenOver) save();
    if (takenOver && scanFileExists(storage)) {
        std::error_code ignored;
        fs::remove(*takenOver, ignored);
    }
    std::stable_sort(built.begin(), built.end(), [](const PimItem& a, const PimItem& b) {
        return a.fileCreatedDate() > b.fileCreatedDate();
    });
    return built;
}

void ScannerItemsManager::refreshUnreadUrlStrings() {
    unread.clear();
    for (const auto& scan : scans)
        if (!scan.markedAsRead) unread.insert(scan.scanPath());
    std::erase_if(missing, [&](const std::string& path) { return !unread.contains(path); });
}

void ScannerItemsManager::save() {
    if (!writable) {
        ula::logMessage("ScannerItemsManager: " + storage.string() +
                        " could not be read and is not written over; the change is kept in memory");
        return;
    }
    try {
        std::error_code ignored; // a folder that can't be made fails the write below
        fs::create_directories(storage.parent_path(), ignored);
        platform::writeFileAtomically(storage, encodeScanItems(scans));
    } catch (const std::exception& e) {
        ula::logMessage(std::string("ScannerItemsManager: recent scans not saved: ") + e.what());
    }
}

void ScannerItemsManager::unreadCountChanged() const {
    if (onUnreadCountChange) onUnreadCountChange();
}

PimItem ScannerItemsManager::listItem(const ScannerItem& scan) const {
    const std::string path = scan.scanPath();
    std::int64_t pages = 1;
    if (const auto pdf = processing::PdfDocument::open(scan.url); pdf && pdf->pageCount() > 0)
        pages = pdf->pageCount();
    const WallTime now = platform::Scheduler::shared().clock().wallNow();
    return PimItem(stableUuid("scan:" + path), path, scan.url.filename().string(), combinedHash(scan.url, std::nullopt),
                   0, pages, now, scanItemsWallTime(scan.creationTimeInterval), now, PimItemTypes::sidebarScannerItem,
                   SearchResultTypes::normal, PimItemProcessingStates::complete, scan.rootFolderUrl, std::nullopt,
                   std::nullopt);
}

std::int64_t ScannerItemsManager::unreadCount() const {
    // Existence is tested with the file's own path: this file system does not
    // fold Unicode forms, so a decomposed name exists only as it is spelled.
    std::int64_t count = 0;
    for (const auto& scan : scans)
        if (!scan.markedAsRead && (!missing.contains(scan.scanPath()) || scanFileExists(scan.url))) ++count;
    return count;
}

std::vector<PimItem> ScannerItemsManager::groupedListItems() const {
    std::map<WallTime, std::int64_t> perDay;
    std::vector<WallTime> days;
    days.reserve(rows.size());
    for (const auto& row : rows) {
        days.push_back(scanListDayStart(row.fileCreatedDate()));
        ++perDay[days.back()];
    }
    std::vector<PimItem> grouped;
    grouped.reserve(rows.size() * 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || days[i] != days[i - 1])
            grouped.push_back(scanListDayHeader(days[i], perDay[days[i]], rows[i].fileCreatedDate()));
        grouped.push_back(rows[i]);
    }
    return grouped;
}

void ScannerItemsManager::addScanItem(const fs::path& fileUrl, const fs::path& rootFolderUrl) {
    const std::string path = scanPathOf(fileUrl);
    const auto found =
        std::find_if(scans.begin(), scans.end(), [&](const ScannerItem& scan) { return scan.scanPath() == path; });
    if (found != scans.end()) {
        if (!found->markedAsRead) return;
        found->markedAsRead = false;
        refreshUnreadUrlStrings();
        save();
        unreadCountChanged();
        return;
    }
    const ScannerItem scan{scanItemsSeconds(platform::Scheduler::shared().clock().wallNow()), fileUrl, rootFolderUrl, {}, false};
    std::erase_if(rows, [&](const PimItem& row) { return row.urlString() == path; });
    rows.insert(rows.begin(), listItem(scan));
    upsertScanItem(scan);
    unreadCountChanged();
    if (addRecentScan) addRecentScan();
}

void ScannerItemsManager::upsertScanItem(const ScannerItem& scan) {
    const std::string path = scan.scanPath();
    std::erase_if(scans, [&](const ScannerItem& other) { return other.scanPath() == path; });
    refreshUnreadUrlStrings();
    scans.insert(scans.begin(), scan);
    refreshUnreadUrlStrings();
    save();
}

void ScannerItemsManager::markAsRead(std::string_view path) {
    const std::string wanted = ula::composedIfUtf8(path);
    const auto found =
        std::find_if(scans.begin(), scans.end(), [&](const ScannerItem& scan) { return scan.scanPath() == wanted; });
    if (found == scans.end() || found->markedAsRead) return;
    ScannerItem read = *found;
    read.markedAsRead = true;
    upsertScanItem(read);
    unreadCountChanged();
    if (requestSharingRefresh) platform::mainExecutor().post(requestSharingRefresh);
}

void ScannerItemsManager::markAsRead(const std::set<std::string>& paths) {
    bool changed = false;
    for (auto& scan : scans)
        if (!scan.markedAsRead && paths.contains(scan.scanPath())) {
            scan.markedAsRead = true;
            changed = true;
        }
    if (!changed) return;
    refreshUnreadUrlStrings();
    save();
    unreadCountChanged();
}

void ScannerItemsManager::removeScanItems(const std::set<std::string>& paths) {
    std::erase_if(scans, [&](const ScannerItem& scan) { return paths.contains(scan.scanPath()); });
    refreshUnreadUrlStrings();
    std::erase_if(rows, [&](const PimItem& row) { return paths.contains(row.urlString()); });
    save();
    unreadCountChanged();
}

void ScannerItemsManager::removeMissingItems() {
    const std::size_t before = scans.size();
    std::erase_if(scans, [](const ScannerItem& scan) { return !scanFileExists(scan.url); });
    refreshUnreadUrlStrings();
    // The rows of the scans that went (a row's path is the composed one, which
    // need not be the spelling on disk).
    std::set<std::string> kept;
    for (const auto& scan : scans) kept.insert(scan.scanPath());
    std::erase_if(rows, [&](const PimItem& row) { return !kept.contains(row.urlString()); });
    if (scans.size() == before) return;
    save();
    unreadCountChanged();
}

void ScannerItemsManager::markMissing(const fs::path& folderUrl) {
    const std::string folder = scanPathOf(folderUrl);
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    bool hit = false;
    for (const auto& path : unread)
        if (path == folder || path.starts_with(prefix)) hit = missing.insert(path).second || hit;
    if (!hit) return;
    unreadCountChanged();
    if (requestSharingRefresh) requestSharingRefresh();
}

void ScannerItemsManager::updateScanItemUrl(const fs::path& oldUrl, const fs::path& newUrl) {
    const std::string oldPath = scanPathOf(oldUrl);
    const auto found =
        std::find_if(scans.begin(), scans.end(), [&](const ScannerItem& scan) { return scan.scanPath() == oldPath; });
    if (found == scans.end()) return;
    found->url = newUrl;
    refreshUnreadUrlStrings();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const PimItem& r) { return r.urlString() == oldPath; });
    if (row != rows.end()) *row = listItem(*found);
    save();
    unreadCountChanged();
    if (requestSharingRefresh) requestSharingRefresh();
}

std::optional<fs::path> rootFolderForScan(std::string_view scanPath, const std::vector<std::string>& folderPaths) {
    std::optional<fs::path> candidate;
    for (const auto& folder : folderPaths)
        if (scanPath.size() > folder.size() && scanPath.starts_with(folder) && scanPath[folder.size()] == '/')
            candidate = fs::path(folder);
    return candidate;
}

void registerExistingScanItem(const fs::path& fileUrl, std::optional<fs::path> rootFolderUrl) {
    if (!rootFolderUrl) {
        std::vector<std::string> folders;
        for (const auto& [key, manager] : indexing::CoreManagerData::shared().balancedDataManagerDict())
            folders.push_back(key);
        rootFolderUrl = rootFolderForScan(scanPathOf(fileUrl), folders);
        if (!rootFolderUrl) {
            ula::logMessage("registerExistingScanItem rootFolderUrl not found " + fileUrl.string());
            return;
        }
    }
    platform::mainExecutor().post(
        [fileUrl, root = *rootFolderUrl] { ScannerItemsManager::shared()->addScanItem(fileUrl, root); });
}

} // namespace trovix::mobile
