#pragma once
// ScannerItemsManager — the recent scans: files that reached a shared folder
// from the phone (downloaded or found by the sync poller, received over the
// local network). It keeps the list, which scans the user has not looked at
// yet, counts them for the launcher badge and the sidebar, follows scans whose
// file moves, stops counting scans whose folder disappeared, and builds the
// rows of the recent-scans list: newest first, one header row per day.
//
// A scan is identified by its scan path: the path of its file in composed
// Unicode form (NFC). Two scans with one scan path are the same scan.
//
// File: "scanItems.json" in the application's own data folder
// (dataRootDirectoryUrl(), also when the indexes live in an external folder),
// one compact JSON array of the scans in the order of scannerItems() (the most
// recently added or opened first):
//
//   [{"creationTimeInterval": 1797416100.0, "url": "file:///home/anna/Scans/Scan%201.pdf",
//     "rootFolderUrl": "file:///home/anna/Scans", "duplicateScanContent": [], "markedAsRead": false}, ...]
//
//   creationTimeInterval  number   seconds since 1970 at which the scan was registered
//   url                   string   the scan's file as an absolute file URL (percent-encoded path)
//   rootFolderUrl         string   the searchable folder the file belongs to, as a file URL
//   duplicateScanContent  array    integers; written empty for a new scan and carried over
//   markedAsRead          boolean  the user has opened the scan or marked it read
//
// All five members are required in every element. An earlier release kept the
// file in another layout ({"path", "createdDate", "isRead"}, in the data folder
// in use); such a file is read once and written again in this layout (its
// scans get their file's folder as root folder).
//
// Invariants:
//   (1) A file that is neither layout is damaged: it is kept as
//       "scanItems.json.corrupt-<UTC time>" and the manager starts empty.
//   (2) A file that exists but can't be read (or a damaged one that can't be
//       set aside) is never written over: the manager starts empty and keeps
//       its changes in memory only.
//   (3) Saves replace the file atomically; a save that fails is logged and
//       changes nothing on disk, the lists in memory stay as they are and the
//       next successful save writes them.
//   (4) missingUrlStrings() ⊆ unreadUrlStrings() = the scan paths of the
//       unread scans.
//   (5) Scans whose file is gone are dropped at load and by
//       removeMissingItems(); no count limit applies.
//
// Threading: main thread only (shared() asserts it), except
// registerExistingScanItem(), which any thread may call.

#include "Trovix/mobile/ScanItemsFile.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mobile {

class ScannerItemsManager {
public:
    /// dataRootDirectoryUrl() / "scanItems.json".
    static std::filesystem::path defaultFile();
    /// The process-wide manager of defaultFile(), made (and its file read) on
    /// first use, and made again when the data root has moved (a fresh HOME in
    /// tests). A file of the earlier layout in the data folder in use is taken
    /// over. Main thread.
    static std::shared_ptr<ScannerItemsManager> shared();
    /// What every manager shared() makes gets (the unread-count listener, the
    /// new-scan action and the sharing refresh), set by the application once;
    /// it applies to the current shared manager too. Main thread.
    struct Hooks {
        std::function<void()> onUnreadCountChange;
        std::function<void()> addRecentScanItemCallbackAction;
        std::function<void()> requestSharingRefresh;
    };
    static void setSharedHooks(Hooks hooks);

    /// Reads `storageUrl` (rules 1 and 2); when it is absent, reads a file of
    /// the earlier layout at `interimUrl` (if given), writes the scans to
    /// `storageUrl` and then removes the earlier file.
    explicit ScannerItemsManager(std::filesystem::path storageUrl, std::function<void()> onUnreadCountChange = {},
                                 std::filesystem::path interimUrl = {});

    // --- Reading -------------------------------------------------------------
    const std::filesystem::path& storageUrl() const { return storage; }
    const std::vector<ScannerItem>& scannerItems() const { return scans; }
    /// Scan paths of the unread scans.
    const std::set<std::string>& unreadUrlStrings() const { return unread; }
    /// Scan paths of unread scans whose folder disappeared.
    const std::set<std::string>& missingUrlStrings() const { return missing; }
    /// One list row per scan, newest first.
    const std::vector<PimItem>& items() const { return rows; }
    /// The unread scans, without those marked missing whose file is still gone.
    std::int64_t unreadCount() const;
    /// items() with a header row before the first row of every day (local time).
    std::vector<PimItem> groupedListItems() const;
    /// The list row of a scan.
    PimItem listItem(const ScannerItem& scan) const;

    // --- Changes ---------------------------------------------------------------
    void setOnUnreadCountChange(std::function<void()> listener) { onUnreadCountChange = std::move(listener); }
    /// Called after a new scan was added (the sidebar entry and a list reload).
    void setAddRecentScanItemCallbackAction(std::function<void()> action) { addRecentScan = std::move(action); }
    /// Asks the views that show sharing state and scan counts to read again.
    void setRequestSharingRefresh(std::function<void()> request) { requestSharingRefresh = std::move(request); }

    /// Registers `fileUrl` in `rootFolderUrl`: a new scan goes to the top,
    /// unread; a read one becomes unread in place; an unread one stays as it is.
    void addScanItem(const std::filesystem::path& fileUrl, const std::filesystem::path& rootFolderUrl);
    /// Puts `scan` at the front in place of every scan with its scan path, saves.
    void upsertScanItem(const ScannerItem& scan);
    /// Marks the scan at `path` (composed first) read and moves it to the front
    /// of the file; the rows keep their order. Nothing for an unknown or read scan.
    void markAsRead(std::string_view path);
    /// Marks the unread scans among `paths` read in place; saves and notifies
    /// only when one changed.
    void markAsRead(const std::set<std::string>& paths);
    /// Removes the scans and rows of `paths`; always saves and notifies.
    void removeScanItems(const std::set<std::string>& paths);
    /// Drops the scans and rows whose file is gone; saves and notifies when a scan went.
    void removeMissingItems();
    /// The folder `folderUrl` disappeared: its unread scans (the folder's own
    /// path or below it, "/A/Scan" never covers "/A/Scans") stop counting.
    void markMissing(const std::filesystem::path& folderUrl);
    /// The file of the scan at `oldUrl` moved to `newUrl`: the scan keeps its
    /// place, date, folder and read state.
    void updateScanItemUrl(const std::filesystem::path& oldUrl, const std::filesystem::path& newUrl);

private:
    std::vector<PimItem> loadScanItems(const std::filesystem::path& interimUrl);
    void refreshUnreadUrlStrings();
    void save();
    void unreadCountChanged() const;

    const std::filesystem::path storage;
    std::vector<ScannerItem> scans;
    std::set<std::string> unread;
    std::set<std::string> missing;
    std::vector<PimItem> rows;
    bool writable = true; ///< false when the file exists but could not be read or set aside
    std::function<void()> onUnreadCountChange;
    std::function<void()> addRecentScan;
    std::function<void()> requestSharingRefresh;
};

/// The folder among `folderPaths` (composed, without trailing "/") that holds
/// the scan path `scanPath`: the last one, in the given order, whose path
/// followed by "/" begins the scan path.
std::optional<std::filesystem::path> rootFolderForScan(std::string_view scanPath,
                                                       const std::vector<std::string>& folderPaths);

/// Registers the file `fileUrl` as a recent scan of the shared manager. Any
/// thread; returns at once. Without `rootFolderUrl` the registered searchable
/// folder that holds the file is used (log "registerExistingScanItem
/// rootFolderUrl not found <path>" and nothing more when none does). The change
/// itself runs on the main executor.
void registerExistingScanItem(const std::filesystem::path& fileUrl,
                              std::optional<std::filesystem::path> rootFolderUrl = std::nullopt);

} // namespace trovix::mobile
