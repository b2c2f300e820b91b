#pragma once
// MobileSharing — connects the folders shared with the phone to the rest of
// the application:
//   - a folder whose engine starts is read for its sharing marker
//     (initSharedFolder); its changed and removed items ask for a structure
//     push (scheduleSync, which ignores folders that are not shared);
//   - a file the sync poller brings from the phone is registered as a recent
//     scan (registerExistingScanItem);
//   - a folder removed from the application deletes its server folder (when
//     it is shared) and then its marker and registration;
//   - start(): the connection manager's start, polling 5 s later, and a first
//     refresh of the pending-work flag;
//   - the LAN transfer receiver gets the connection manager's HTTP folders
//     whenever the poller restarts and, once started, whenever a folder is
//     shared or unshared (announced over avahi when a daemon runs);
//   - finish(): at quit, pending work is pushed for at most 2 s, then the
//     poller writes its progress.
//
// Threading: main thread. Network work runs on threads of its own.

#include "Trovix/mobile/LanTransferReceiver.hpp"
#include "Trovix/mobile/MobileClientConnectManager.hpp"
#include "Trovix/state/BackgroundTasks.hpp"
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"

#include <QObject>

#include <filesystem>
#include <map>
#include <memory>

namespace trovix::indexing {
class BalancedDataManager;
}

namespace trovix::state {

class GlobalStateViewModel;

class MobileSharing : public QObject {
    Q_OBJECT
public:
    static constexpr double quitFlushSeconds = 2.0;

    /// The application's connection manager: the shared folders' instance and
    /// a poller on the standard settings whose structure syncs go to them.
    static std::shared_ptr<mobile::MobileClientConnectManager> makeApplicationManager();

    MobileSharing(GlobalStateViewModel& gs, std::shared_ptr<mobile::MobileClientConnectManager> manager,
                  QObject* parent = nullptr);
    ~MobileSharing() override;

    void start();
    void finish();
    /// Before a folder leaves the application: its server folder is deleted
    /// (when shared), then its marker and registration go.
    void folderRemoved(const std::filesystem::path& rootFolder);
    const std::shared_ptr<mobile::MobileClientConnectManager>& manager() const { return connectManager; }

private:
    struct Followed {
        std::weak_ptr<indexing::BalancedDataManager> manager;
        storage::RefreshItemsSubject::SubscriptionId modified = 0;
        storage::RefreshItemsSubject::SubscriptionId removed = 0;
    };
    void follow(const std::shared_ptr<indexing::BalancedDataManager>& manager);
    void unfollow(const std::filesystem::path& rootFolder);

    const std::shared_ptr<mobile::MobileClientConnectManager> connectManager;
    const std::shared_ptr<mobile::LanTransferReceiver> lanReceiver;
    std::map<std::filesystem::path, Followed> followed;
    BackgroundTasks work; // joined first, as the object ends
};

} // namespace trovix::state
