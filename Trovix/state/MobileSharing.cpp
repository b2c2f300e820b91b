/*
 * Ties the folders the global state observes to the phone connection. Its signals drive follow and
 * unfollow, which keep one entry per root with two subscription ids, and a change in a followed
 * folder then ends in scheduleSync. Files from the phone travel the other way, through the poller
 * or the LAN receiver, to registerExistingScanItem. start has the pending-work snapshot filled,
 * and finish reads it at quit to decide whether a flush is worth waiting for.
 */
#include "Trovix/state/MobileSharing.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaTools/Log.hpp"

#include <chrono>
#include <future>

namespace trovix::state {

std::shared_ptr<mobile::MobileClientConnectManager> MobileSharing::makeApplicationManager() {
    const auto& folders = mobile::MobileClientConnectManagerSearchableFolders::shared();
    mobile::FileSyncPollerListeners listeners;
    // Held weakly, so this listener does not keep the folders object alive; a structure sync that
    // comes after its end does nothing.
    listeners.structureSync = [weak = std::weak_ptr(folders)](const std::filesystem::path& rootFolder) {
        if (const auto actor = weak.lock()) actor->executeSync(rootFolder);
    };
    // A file from the phone becomes a recent scan (registered on the main executor).
    listeners.scanArrived = [](const std::filesystem::path& file, const std::filesystem::path& rootFolder) {
        mobile::registerExistingScanItem(file, rootFolder);
    };
    auto poller = std::make_unique<mobile::FileSyncPoller>(
        platform::SettingsStore::standard(), mobile::FileSyncPoller::defaultClientFactory(), std::move(listeners));
    return std::make_shared<mobile::MobileClientConnectManager>(std::move(poller), folders);
}

namespace {

// Any free port, announced on the local network. A received file becomes a
// recent scan (registered on the main executor); after it, on the main
// thread, the sharing state is read again and the shown list reloaded. The
// badge follows the unread count by itself.
mobile::LanTransferReceiver::Environment mobileSharingLanEnvironment(GlobalStateViewModel& gs, QObject* context) {
    mobile::LanTransferReceiver::Environment environment;
    environment.advertise = true;
    environment.onReceived = [&gs, context](const std::filesystem::path& file, const std::filesystem::path& root) {
        mobile::registerExistingScanItem(file, root);
        // Queued to the context's thread, so both requests run there whichever thread received the
        // file. Qt discards a call still waiting when the context is destroyed.
        QMetaObject::invokeMethod(
            context,
            [&gs] {
                gs.requestSharingRefresh();
                gs.requestListReload();
            },
            Qt::QueuedConnection);
    };
    return environment;
}

} // namespace

MobileSharing::MobileSharing(GlobalStateViewModel& gs, std::shared_ptr<mobile::MobileClientConnectManager> manager,
                             QObject* parent)
    : QObject(parent), connectManager(std::move(manager)),
      lanReceiver(std::make_shared<mobile::LanTransferReceiver>(mobileSharingLanEnvironment(gs, this))) {
    // The listener owns a share of the receiver, so an update that arrives after this object has
    // ended still finds it alive.
    connectManager->setLanFoldersListener(
        [receiver = lanReceiver](const std::vector<mobile::MobileClientConnectManagerItem>& items) {
            receiver->updateFolders(items);
        });
    connect(&gs, &GlobalStateViewModel::rootFolderObserved, this,
            [this](const std::shared_ptr<indexing::BalancedDataManager>& folder) { follow(folder); });
    connect(&gs, &GlobalStateViewModel::rootFolderObservationEnded, this,
            [this](const std::filesystem::path& rootFolder) { unfollow(rootFolder); });
    connect(&gs, &GlobalStateViewModel::rootFolderRemoved, this,
            [this](const std::filesystem::path& rootFolder) { folderRemoved(rootFolder); });
}

// These subscriptions are not Qt connections and do not end with the QObject, so they are removed
// by hand; a folder that no longer exists is skipped.
MobileSharing::~MobileSharing() {
    for (const auto& [root, entry] : followed)
        if (const auto folder = entry.manager.lock()) {
            folder->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(entry.modified);
            folder->throttledRemovedFilesUpdater().refreshItemsSubject().unsubscribe(entry.removed);
        }
}

void MobileSharing::follow(const std::shared_ptr<indexing::BalancedDataManager>& folder) {
    const auto root = folder->rootFolderUrl();
    // A repeated announcement keeps the first entry. Overwriting it would lose its ids, and the
    // old subscriptions could no longer be removed.
    if (followed.contains(root)) return;
    connectManager->folders().initSharedFolder(root);
    // Every change of the folder's items asks for a push; scheduleSync drops
    // folders that are not shared.
    const auto changed = [weak = std::weak_ptr(connectManager), root](const storage::PimItemSet&) {
        if (const auto manager = weak.lock()) manager->scheduleSync(root);
    };
    // Filled in the order of Followed's fields. Each id belongs to its own updater's subject, so
    // swapping the two would make unfollow unsubscribe the wrong ids.
    followed[root] = {folder, folder->throttledModififiedFilesUpdater().refreshItemsSubject().subscribe(changed),
                      folder->throttledRemovedFilesUpdater().refreshItemsSubject().subscribe(changed)};
}

void MobileSharing::unfollow(const std::filesystem::path& rootFolder) {
    const auto entry = followed.find(rootFolder);
    if (entry == followed.end()) return;
    if (const auto folder = entry->second.manager.lock()) {
        folder->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(entry->second.modified);
        folder->throttledRemovedFilesUpdater().refreshItemsSubject().unsubscribe(entry->second.removed);
    }
    // Erasing the entry lets a later follow of the same root subscribe again, since follow returns
    // early for known roots.
    followed.erase(entry);
}

void MobileSharing::folderRemoved(const std::filesystem::path& rootFolder) {
    work.start([manager = connectManager, rootFolder](std::stop_token) {
        auto& folders = manager->folders();
        // The lookup needs the registration, so the server folder is deleted before
        // deactivateRootFolder drops it.
        if (const auto item = folders.item(rootFolder)) folders.deleteServerFolder(*item);
        folders.deactivateRootFolder(rootFolder);
        manager->restartHTTPPolling();
    });
}

void MobileSharing::start() {
    connectManager->asyncInit();
    work.start([manager = connectManager](std::stop_token) { manager->folders().refreshPendingWorkSnapshot(); });
}

void MobileSharing::finish() {
    auto& folders = connectManager->folders();
    // Reads the stored flag, so quitting with nothing pending starts no thread and does not wait.
    const bool pending = folders.pendingWorkSnapshot();
    ula::logMessage(std::string("[Quit] pendingWorkSnapshot=") + (pending ? "true" : "false"));
    if (pending) {
        // Pushes still running after the bound are cut off with the process;
        // their changes keep their markers and travel at the next start.
        auto flushed = std::make_shared<std::promise<void>>();
        // The promise is shared because the detached thread may outlive this call and still set
        // it. A future taken from a promise does not block when destroyed, unlike one from
        // std::async, so the wait below remains the bound.
        auto done = flushed->get_future();
        std::thread([manager = connectManager, flushed] {
            manager->folders().flushPendingWork();
            flushed->set_value();
        }).detach();
        // A flush that takes 0.3 s ends the wait after 0.3 s; one that needs 10 s is left running
        // after 2 s.
        done.wait_for(std::chrono::duration<double>(quitFlushSeconds));
    }
    // Runs whether the flush finished, timed out or was not needed.
    connectManager->fileSyncPoller().flushPersistedState();
}

} // namespace trovix::state
