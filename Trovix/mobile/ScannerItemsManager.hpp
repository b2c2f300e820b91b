#pragma once
// ScannerItemsManager — the recent scans: documents that arrived from the
// phone, each unread until the user or an API client marks it read.
//
// File: "scanItems.json" in the data folder in use (defaultFile()), a JSON
// array of the scans in display order, newest first:
//
//   [{"path": "/home/anna/Scans/Scan 2026-12-16 101500.pdf", "createdDate": 1797416100, "isRead": false}, ...]
//
//   path         string   absolute path of the scanned file, kept composed (NFC)
//   createdDate  number   seconds since 1970-01-01 00:00:00 UTC when the scan arrived
//   isRead       boolean  the scan has been looked at
//
// Other members are ignored. The file is read once, when the manager is made,
// and rewritten whole (atomically) after each change.
//
// Invariants:
//   (1) A file that is not such an array (or holds an element without those
//       three members in their types) is damaged: it is kept as
//       "scanItems.json.corrupt-<UTC time>" and the manager starts empty.
//   (2) A file that exists but can't be read (or a damaged one that can't be
//       set aside) is never written over: the manager starts empty and every
//       change fails with ScanItemsError, changing nothing.
//   (3) A scan whose file is gone is missing: it stays listed with its read
//       state, but no longer counts as unread.
//
// Threading: main thread only (shared() asserts it); the file is small and
// read and written on the main thread.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mobile {

/// The recent scans could not be saved; nothing was changed.
struct ScanItemsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One recent scan as the file keeps it.
struct ScanItem {
    std::string urlString; ///< absolute path, NFC
    WallTime createdDate;
    bool isRead = false;
};

class ScannerItemsManager {
public:
    /// dataDirectoryUrl() / "scanItems.json".
    static std::filesystem::path defaultFile();
    /// The process-wide manager of defaultFile(), made (and its file read) on
    /// first use, and made again when the data folder in use has moved (a
    /// fresh HOME in tests). Main thread.
    static std::shared_ptr<ScannerItemsManager> shared();

    /// Reads `file` (rules 1 and 2).
    explicit ScannerItemsManager(std::filesystem::path file);

    /// The recent scans for display, in display order: records of kind
    /// sidebarScannerItem whose combined hash is the file's document identity
    /// (from its path and its modification date on disk).
    std::vector<PimItem> items() const;
    /// The paths (NFC) of the scans not marked read.
    std::set<std::string> unreadUrlStrings() const;
    /// The unread scans whose file is still there (rule 3).
    std::int64_t unreadCount() const;
    /// Marks the first scan whose path, composed, equals `path` composed as
    /// read, saves the list and then calls the unread-count listener; nothing
    /// when no scan has that path or it is read already. Throws ScanItemsError
    /// when the list can't be saved (the scan stays unread).
    void markAsRead(std::string_view path);

    /// Called with the new unreadCount() after a scan was marked read.
    void setUnreadCountChanged(std::function<void(std::int64_t)> listener) { unreadCountChanged = std::move(listener); }

    const std::filesystem::path& file() const { return path; }

private:
    void save(const std::vector<ScanItem>& list) const;

    const std::filesystem::path path;
    std::vector<ScanItem> scans;
    bool writable = true; ///< false when the file exists but could not be read or set aside
    std::function<void(std::int64_t)> unreadCountChanged;
};

} // namespace trovix::mobile
