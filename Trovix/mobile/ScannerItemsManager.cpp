/*
 * Keeps two lists side by side: the scans in the order of the stored file, and display rows sorted
 * by date. The constructor reads the file, drops scans whose file is gone and builds both. A
 * change then edits the scans and, where needed, the rows, recomputes the unread set, saves the
 * whole list and only after that tells the listeners, so these see the finished state. Scans and
 * rows are matched by composed path, never by position, because their orders differ. Other threads
 * come in through a task posted to the main executor.
 */
#include "Trovix/mobile/ScannerItemsManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>

namespace fs = std::filesystem;

namespace trovix::mobile {

namespace {

WallTime scanItemsWallTime(double seconds) {
    return platform::wallTimeFromSeconds(seconds).value_or(WallTime{}); // decoded scans hold times it can
}

double scanItemsSeconds(WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

// The error_code form does not throw: a path whose status can't be read counts as gone.
bool scanFileExists(const fs::path& url) {
    std::error_code error;
    return fs::exists(url, error);
}

/// Midnight of the local day `time` falls in.
WallTime scanListDayStart(WallTime time) {
    // Rounds down to whole seconds, also before 1970: -0.5 s becomes -1, where plain truncation
    // would give 0 and so the next day at a midnight.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()))));
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out whether summer time holds at midnight. On the day clocks go forward,
    // 15:00 has the flag set but 00:00 does not; keeping the flag would give 23:00 of the day
    // before.
    local.tm_isdst = -1;
    return WallTime(std::chrono::seconds(std::mktime(&local)));
}

/// The shortest decimal text that reads back as `value`, a whole number
/// keeping ".0" (1797372000 gives "1797372000.0").
std::string scanListShortestDecimal(double value) {
    // Decoded dates lie within 10^11 seconds, about twelve digits, so 64 bytes are enough. The
    // fixed form is asked for because the default may pick an exponent, 1e+11 for 100000000000.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The id is made from the day's midnight alone, so a new count or newest date does not change it.
// The count goes in the place where a scan's row has its page count.
PimItem scanListDayHeader(WallTime dayStart, std::int64_t count, WallTime newest) {
    return PimItem(stableUuid("scanheader:" + scanListShortestDecimal(scanItemsSeconds(dayStart))), "", "", 0, 0,
                   count, newest, newest, newest, PimItemTypes::scannerDateHeader, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, fs::path("/"), std::nullopt, std::nullopt);
}

// Allocated once and not deleted, so the hooks are still there while other static objects are
// destroyed at exit.
ScannerItemsManager::Hooks& scanItemsSharedHooks() {
    static auto* hooks = new ScannerItemsManager::Hooks();
    return *hooks;
}

// Sets all three, so an empty hook clears the one the manager had.
void applyScanItemsHooks(ScannerItemsManager& manager, const ScannerItemsManager::Hooks& hooks) {
    manager.setOnUnreadCountChange(hooks.onUnreadCountChange);
    manager.setAddRecentScanItemCallbackAction(hooks.addRecentScanItemCallbackAction);
    manager.setRequestSharingRefresh(hooks.requestSharingRefresh);
}

// Holds null until shared() first makes a manager; not destroyed at exit, like the hooks.
std::shared_ptr<ScannerItemsManager>& scanItemsCurrentShared() {
    static auto* current = new std::shared_ptr<ScannerItemsManager>();
    return *current;
}

} // namespace

fs::path ScannerItemsManager::defaultFile() { return dataRootDirectoryUrl() / "scanItems.json"; }

// Works out the path on each call, which is how a moved data root is noticed. A caller that still
// holds the previous manager keeps it alive, and that one goes on saving to its old path. The
// hooks are applied after the constructor has loaded the file, so loading itself notifies nobody.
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

// Does not make a manager: hooks set before the first shared() wait until one is made, without the
// file being read here.
void ScannerItemsManager::setSharedHooks(Hooks hooks) {
    scanItemsSharedHooks() = std::move(hooks);
    if (const auto& current = scanItemsCurrentShared()) applyScanItemsHooks(*current, scanItemsSharedHooks());
}

// Loading fills the scans and the unread set directly and returns only the rows. It may also save,
// so the storage path has to be set before it runs.
ScannerItemsManager::ScannerItemsManager(fs::path storageUrl, std::function<void()> onUnreadCountChange,
                                         fs::path interimUrl)
    : storage(std::move(storageUrl)), onUnreadCountChange(std::move(onUnreadCountChange)) {
    platform::removeLeftoverTemporaries(storage.parent_path());
    rows = loadScanItems(interimUrl);
}

std::vector<PimItem> ScannerItemsManager::loadScanItems(const fs::path& interimUrl) {
    std::optional<DecodedScanItems> decoded;
    std::optional<fs::path> takenOver; // an earlier file elsewhere, removed once written here
    try {
        auto read = platform::readStoreFile<DecodedScanItems>(storage, decodeScanItems);
        if (read.setAside)
            ula::logMessage("ScannerItemsManager: damaged recent scans kept as " + read.setAside->string());
        // The earlier file is looked at only when storage gave neither scans nor a damaged file
        // set aside. Where both paths are the same there is nothing to take over.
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
        // Also reached when the earlier file can't be read. Writing storage then would hide that
        // file at the next start, since it is read only while storage is absent.
        writable = false;
    }
    if (!decoded) return {};

    const std::size_t stored = decoded->scans.size();
    // Survivors keep their file order; the date order further down applies to the rows alone.
    for (auto& scan : decoded->scans)
        if (scanFileExists(scan.url)) scans.push_back(std::move(scan));
    refreshUnreadUrlStrings();
    std::vector<PimItem> built;
    built.reserve(scans.size());
    for (const auto& scan : scans) built.push_back(listItem(scan));
    // Writes only if the result differs from what was read: with 5 stored scans and 1 file gone, 4
    // != 5 saves.
    if (scans.size() != stored || decoded->interim || takenOver) save();
    // save() logs a failure instead of throwing, so the new file's existence is what shows that it
    // was written. Without this test a failed save would be followed by deleting the only copy.
    if (takenOver && scanFileExists(storage)) {
        std::error_code ignored;
        fs::remove(*takenOver, ignored);
    }
    // Stable, so scans with equal dates stay in file order.
    std::stable_sort(built.begin(), built.end(), [](const PimItem& a, const PimItem& b) {
        return a.fileCreatedDate() > b.fileCreatedDate();
    });
    return built;
}

// Must run after every change to the scans' paths, read states or number. The unread set is
// rebuilt first because the missing marks are then cut down to it; a scan that is read, moved or
// removed thereby loses its mark.
void ScannerItemsManager::refreshUnreadUrlStrings() {
    unread.clear();
    for (const auto& scan : scans)
        if (!scan.markedAsRead) unread.insert(scan.scanPath());
    std::erase_if(missing, [&](const std::string& path) { return !unread.contains(path); });
}

// Exceptions from encoding or writing end here, so callers go on to notify after a failed save
// too.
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

// Opens the PDF on every call to count its pages; a file that doesn't open, or reports no pages,
// counts as one page. The id comes from the scan path, so it changes when the file moves.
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
    // The disk is asked only about scans marked missing. With three unread scans, two of them
    // marked and one of those back on disk, the result is 2. The mark itself stays.
    for (const auto& scan : scans)
        if (!scan.markedAsRead && (!missing.contains(scan.scanPath()) || scanFileExists(scan.url))) ++count;
    return count;
}

// Takes two passes because a header stands before its rows and needs the full count. Rows of one
// day must be adjacent, or the day would get a second header. Two rows today and one yesterday
// give five entries: header (2), row, row, header (1), row.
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
        // Rows run newest first, so the first row of a day supplies the header's newest date.
        if (i == 0 || days[i] != days[i - 1])
            grouped.push_back(scanListDayHeader(days[i], perDay[days[i]], rows[i].fileCreatedDate()));
        grouped.push_back(rows[i]);
    }
    return grouped;
}

void ScannerItemsManager::addScanItem(const fs::path& fileUrl, const fs::path& rootFolderUrl) {
    const std::string path = scanItemPath(fileUrl);
    const auto found =
        std::find_if(scans.begin(), scans.end(), [&](const ScannerItem& scan) { return scan.scanPath() == path; });
    // For a known scan the date, root folder and place stay, and `rootFolderUrl` is ignored; an
    // unread one causes neither a save nor a notification.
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
    // The scan is dated now, so the top is its place and the rows need no new sort.
    rows.insert(rows.begin(), listItem(scan));
    upsertScanItem(scan);
    unreadCountChanged();
    if (addRecentScan) addRecentScan();
}

// Leaves rows and notifications to the caller. `scan` must not refer to an element of the list
// itself, as that element is erased before the insertion.
void ScannerItemsManager::upsertScanItem(const ScannerItem& scan) {
    const std::string path = scan.scanPath();
    std::erase_if(scans, [&](const ScannerItem& other) { return other.scanPath() == path; });
    // With the scan out of the list, this first refresh drops its missing mark; the one after the
    // insertion would find the path unread and keep the mark.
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
    // A copy, because upsertScanItem erases the element `found` points to.
    ScannerItem read = *found;
    read.markedAsRead = true;
    upsertScanItem(read);
    unreadCountChanged();
    if (requestSharingRefresh) platform::mainExecutor().post(requestSharingRefresh);
}

// Paths are compared as given, so they must already be composed. Order stays, and however many
// scans change there is one save and one notification; no sharing refresh is requested.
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

// Takes composed paths. Only the entries go; the files on disk are not touched.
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
    // Rows are brought in line even when no scan went; only the save and the notification are
    // skipped.
    if (scans.size() == before) return;
    save();
    unreadCountChanged();
}

// Marks live in memory only and are not saved. The added "/" keeps "/A/Scan" from matching
// "/A/Scans/1.pdf"; the root folder already ends in one.
void ScannerItemsManager::markMissing(const fs::path& folderUrl) {
    const std::string folder = scanItemPath(folderUrl);
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    bool hit = false;
    // The insertion stands left of `||` so that it runs for every match; the other way round,
    // nothing would be inserted after the first hit. A repeated call adds nothing and notifies
    // nobody.
    for (const auto& path : unread)
        if (path == folder || path.starts_with(prefix)) hit = missing.insert(path).second || hit;
    if (!hit) return;
    unreadCountChanged();
    if (requestSharingRefresh) requestSharingRefresh();
}

void ScannerItemsManager::updateScanItemUrl(const fs::path& oldUrl, const fs::path& newUrl) {
    const std::string oldPath = scanItemPath(oldUrl);
    const auto found =
        std::find_if(scans.begin(), scans.end(), [&](const ScannerItem& scan) { return scan.scanPath() == oldPath; });
    if (found == scans.end()) return;
    found->url = newUrl;
    refreshUnreadUrlStrings();
    // The row still carries the old path, so it is looked up by that and rebuilt in place with the
    // new path, name and page count.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const PimItem& r) { return r.urlString() == oldPath; });
    if (row != rows.end()) *row = listItem(*found);
    save();
    unreadCountChanged();
    if (requestSharingRefresh) requestSharingRefresh();
}

// The size test comes first so that the index is in range; a path equal to the folder does not
// match. For "/A/B/x.pdf", the order "/A", "/A/B" gives "/A/B", and the reverse order gives "/A".
std::optional<fs::path> rootFolderForScan(std::string_view scanPath, const std::vector<std::string>& folderPaths) {
    std::optional<fs::path> candidate;
    for (const auto& folder : folderPaths)
        if (scanPath.size() > folder.size() && scanPath.starts_with(folder) && scanPath[folder.size()] == '/')
            candidate = fs::path(folder);
    return candidate;
}

// The folder lookup runs on the calling thread, and only the change is posted. A folder passed in
// is used without checking that it holds the file.
void registerExistingScanItem(const fs::path& fileUrl, std::optional<fs::path> rootFolderUrl) {
    if (!rootFolderUrl) {
        std::vector<std::string> folders;
        for (const auto& [key, manager] : indexing::CoreManagerData::shared().balancedDataManagerDict())
            folders.push_back(key);
        rootFolderUrl = rootFolderForScan(scanItemPath(fileUrl), folders);
        if (!rootFolderUrl) {
            ula::logMessage("registerExistingScanItem rootFolderUrl not found " + fileUrl.string());
            return;
        }
    }
    // Captures copies, since the task may run after the caller's arguments are gone.
    platform::mainExecutor().post(
        [fileUrl, root = *rootFolderUrl] { ScannerItemsManager::shared()->addScanItem(fileUrl, root); });
}

} // namespace trovix::mobile
