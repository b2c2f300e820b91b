#pragma once
// MobileClientConnectManager — ties the phone side together: it owns the sync
// poller and holds the shared folders, starts polling 5 s after launch, and
// restarts the poller and the LAN receiver's folder list whenever the set of
// shared folders may have changed. It keeps no state of its own beyond those
// two; the mobile API endpoints reach the shared folders through it.
//
// The LAN receiver's folder list: the registered folders whose id makes an
// HTTP folder (isHttpFolder), handed to its listener (every time, also when
// empty, so a folder no longer shared stops being offered) at each
// restartHTTPPolling and, from asyncInit on, at once whenever a folder is
// registered or its registration goes.
//
// restartHTTPPolling: the LAN receiver's list, then the HTTP folders to the
// poller, which is stopped when there are none. "[MCM]" lines go to the log.
//
// Threading: any thread. Runs of restartHTTPPolling may overlap; the last
// call to reach the poller decides what it polls. Lists reach the LAN
// listener one at a time, each read when it is handed on, so the last one
// holds the latest set.

#include "Platform/Scheduler.hpp"
#include "Trovix/mobile/FileSyncPoller.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mobile {

class MobileClientConnectManager : public MobileSharedFolders {
public:
    static constexpr double pollingStartDelay = 5.0;

    /// The LAN receiver's folder list; empty until the receiver is connected.
    using LanFoldersListener = std::function<void(const std::vector<MobileClientConnectManagerItem>&)>;

    MobileClientConnectManager(std::unique_ptr<FileSyncPoller> fileSyncPoller,
                               std::shared_ptr<MobileClientConnectManagerSearchableFolders> folders,
                               std::function<void(const std::string&)> log = {});
    ~MobileClientConnectManager() override;
    MobileClientConnectManager(const MobileClientConnectManager&) = delete;
    MobileClientConnectManager& operator=(const MobileClientConnectManager&) = delete;

    /// At launch: a removed server folder ends its event stream at once;
    /// polling starts pollingStartDelay seconds later. Returns at once.
    void asyncInit();
    void restartHTTPPolling() override;
    void setLanFoldersListener(LanFoldersListener listener);

    std::vector<SharedFolderSnapshot> snapshot() const override { return sharedFolders->snapshot(); }
    void scheduleSync(const std::filesystem::path& rootFolder) override { sharedFolders->scheduleSync(rootFolder); }

    FileSyncPoller& fileSyncPoller() { return *poller; }
    MobileClientConnectManagerSearchableFolders& folders() { return *sharedFolders; }

private:
    struct LanOffer;
    void say(const std::string& line) const;

    const std::unique_ptr<FileSyncPoller> poller;
    const std::shared_ptr<MobileClientConnectManagerSearchableFolders> sharedFolders;
    const std::function<void(const std::string&)> log;
    platform::Scheduler& scheduler;

    /// Shared with the folders' observer, which may still run while this goes.
    const std::shared_ptr<LanOffer> lanOffer;

    mutable std::mutex mutex;
    std::optional<platform::Scheduler::TimerId> startTimer; // guarded by mutex
};

} // namespace trovix::mobile
