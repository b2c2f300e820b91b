/*
 * Starts and restarts polling of the HTTP folders and tells the LAN listener which of them exist.
 * asyncInit connects the observers and sets the start timer; when it fires, restartHTTPPolling has
 * the list offered to the listener and then starts or stops the poller. Changes in the registry
 * reach the listener through LanOffer without a restart of polling.
 */
#include "Trovix/mobile/MobileClientConnectManager.hpp"

#include "UlaTools/Log.hpp"

#include <iostream>

namespace trovix::mobile {

namespace {

std::vector<MobileClientConnectManagerItem> httpFoldersOf(const std::vector<MobileClientConnectManagerItem>& all) {
    std::vector<MobileClientConnectManagerItem> http;
    for (const auto& item : all)
        if (isHttpFolder(item.clientIdentifier)) http.push_back(item);
    return http;
}

} // namespace

// The LAN listener and the order of its lists: `order` is held while the
// folders are read and handed on, so no older list overtakes a newer one (the
// listener only queues the list and returns).
struct MobileClientConnectManager::LanOffer {
    std::mutex order;
    std::mutex mutex;
    LanFoldersListener listener; // guarded by mutex

    void offer(const MobileClientConnectManagerSearchableFolders& folders) {
        std::lock_guard ordered(order);
        LanFoldersListener lan;
        {
            std::lock_guard lock(mutex);
            // The listener is copied so that it runs without `mutex`; setLanFoldersListener can
            // then replace it while a list is being delivered.
            lan = listener;
        }
        if (lan) lan(httpFoldersOf(folders.snapshot()));
    }
};

MobileClientConnectManager::MobileClientConnectManager(
    std::unique_ptr<FileSyncPoller> fileSyncPoller, std::shared_ptr<MobileClientConnectManagerSearchableFolders> folders,
    std::function<void(const std::string&)> logLine)
    : poller(std::move(fileSyncPoller)), sharedFolders(std::move(folders)), log(std::move(logLine)),
      scheduler(platform::Scheduler::shared()), lanOffer(std::make_shared<LanOffer>()) {}

MobileClientConnectManager::~MobileClientConnectManager() {
    // The removal observer captures `this`, so it is taken out before the poller it uses goes
    // away. The folders object is shared and may live longer than the manager.
    sharedFolders->setFolderRemovalObserver({});
    sharedFolders->setFoldersObserver({});
    std::lock_guard lock(mutex);
    if (startTimer) scheduler.cancel(*startTimer);
}

void MobileClientConnectManager::say(const std::string& line) const {
    if (log) {
        log(line);
        return;
    }
    ula::logMessage(line);
    std::cerr << line << std::endl;
}

void MobileClientConnectManager::asyncInit() {
    say("[MCM] asyncInit START");
    sharedFolders->setFolderRemovalObserver([this](const std::string& folderId) { poller->removeFolder(folderId); });
    // A folder shared or no longer shared reaches the LAN receiver at once.
    sharedFolders->setFoldersObserver(
        [offer = lanOffer, weak = std::weak_ptr(sharedFolders)] {
            // The observer is stored inside the folders object, so a strong pointer to it here
            // would form a cycle and keep it alive for good.
            if (const auto folders = weak.lock()) offer->offer(*folders);
        });
    std::lock_guard lock(mutex);
    startTimer = scheduler.after(platform::seconds(pollingStartDelay), [this] {
        say("[MCM] 5s delay done, starting polling");
        restartHTTPPolling();
    });
}

void MobileClientConnectManager::setLanFoldersListener(LanFoldersListener listener) {
    std::lock_guard lock(lanOffer->mutex);
    lanOffer->listener = std::move(listener);
}

void MobileClientConnectManager::restartHTTPPolling() {
    // The counts and the poller use this one snapshot, while the offer to the listener takes its
    // own under `order`.
    const auto all = sharedFolders->snapshot();
    const auto http = httpFoldersOf(all);
    say("[MCM] restartHTTPPolling: " + std::to_string(all.size()) + " folders, " + std::to_string(http.size()) +
        " HTTP");
    lanOffer->offer(*sharedFolders);
    if (!http.empty()) {
        poller->startPolling(http);
        say("[MCM] startPolling called successfully");
    } else {
        say("[MCM] no HTTP folders, stopping");
        poller->stopPolling();
    }
}

} // namespace trovix::mobile
