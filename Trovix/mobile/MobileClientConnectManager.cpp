#include "Trovix/mobile/MobileClientConnectManager.hpp"

#include "UlaTools/Log.hpp"

#include <iostream>

namespace trovix::mobile {

MobileClientConnectManager::MobileClientConnectManager(
    std::unique_ptr<FileSyncPoller> fileSyncPoller, std::shared_ptr<MobileClientConnectManagerSearchableFolders> folders,
    std::function<void(const std::string&)> logLine)
    : poller(std::move(fileSyncPoller)), sharedFolders(std::move(folders)), log(std::move(logLine)),
      scheduler(platform::Scheduler::shared()) {}

MobileClientConnectManager::~MobileClientConnectManager() {
    sharedFolders->setFolderRemovalObserver({});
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
    std::lock_guard lock(mutex);
    startTimer = scheduler.after(platform::seconds(pollingStartDelay), [this] {
        say("[MCM] 5s delay done, starting polling");
        restartHTTPPolling();
    });
}

void MobileClientConnectManager::setLanFoldersListener(LanFoldersListener listener) {
    std::lock_guard lock(mutex);
    lanFolders = std::move(listener);
}

void MobileClientConnectManager::restartHTTPPolling() {
    const auto all = sharedFolders->snapshot();
    std::vector<MobileClientConnectManagerItem> http;
    for (const auto& item : all)
        if (isHttpFolder(item.clientIdentifier)) http.push_back(item);
    say("[MCM] restartHTTPPolling: " + std::to_string(all.size()) + " folders, " + std::to_string(http.size()) +
        " HTTP");
    LanFoldersListener lan;
    {
        std::lock_guard lock(mutex);
        lan = lanFolders;
    }
    if (lan) lan(http);
    if (!http.empty()) {
        poller->startPolling(http);
        say("[MCM] startPolling called successfully");
    } else {
        say("[MCM] no HTTP folders, stopping");
        poller->stopPolling();
    }
}

} // namespace trovix::mobile
