#pragma once
// The folders shared with the companion phone, as the mobile sync endpoints
// see them: a snapshot of the registry (one entry per shared root folder),
// scheduling a structure sync, and restarting the sync poller after a
// pairing. The folder-sharing code supplies the real registry; this default
// shares nothing, schedules nothing and has no poller to restart.
//
// Threading: any thread; implementations copy their state in one step.

#include <filesystem>
#include <string>
#include <vector>

namespace trovix::mobile {

struct SharedFolderSnapshot {
    std::filesystem::path rootFolder;
    /// The folder's id on the sync server as decimal text when it is
    /// registered there (isServerFolderId), anything else otherwise.
    std::string clientIdentifier;
    /// The folder token the sync server issued; a secret, never logged.
    std::string encryptionKey;
    /// Seconds since 1970; 0 when never done.
    double lastUploadDatabaseTimestamp = 0;
    double lastMobileFileRequestSyncTimestamp = 0;
    double lastHistoryItemSyncTimestamp = 0;
};

class MobileSharedFolders {
public:
    virtual ~MobileSharedFolders() = default;
    /// A copy of the registry, in its own (unspecified) order.
    virtual std::vector<SharedFolderSnapshot> snapshot() const { return {}; }
    /// Marks pending work and restarts the folder's debounce, after which its
    /// structure is pushed to the sync server. Returns at once.
    virtual void scheduleSync(const std::filesystem::path& /*rootFolder*/) {}
    /// Restarts the sync poller for the shared folders (stops it without any).
    virtual void restartHTTPPolling() {}
};

} // namespace trovix::mobile
