// The connection manager: polling starts 5 s after launch, and every restart
// hands exactly the HTTP folders to the LAN receiver and the poller.
#include "SharedFoldersFixture.hpp"

#include "Trovix/mobile/MobileClientConnectManager.hpp"

namespace trovix::mobile::testing {

class MobileClientConnectManagerTest : public SharedFoldersFixture {
protected:
    ~MobileClientConnectManagerTest() override { connectManager.reset(); }

    MobileClientConnectManager& makeManager() {
        FileSyncPollerListeners quiet;
        quiet.log = [](const std::string&) {};
        auto poller = std::make_unique<FileSyncPoller>(
            platform::SettingsStore::standard(), [this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
            quiet, "Desk");
        connectManager = std::make_unique<MobileClientConnectManager>(std::move(poller), folders,
                                                                      [this](const std::string& line) {
                                                                          std::lock_guard lock(mutex);
                                                                          lines.push_back(line);
                                                                      });
        connectManager->setLanFoldersListener([this](const std::vector<MobileClientConnectManagerItem>& items) {
            std::lock_guard lock(mutex);
            lanFolders.push_back(items.size());
        });
        return *connectManager;
    }
    /// A marker for `folderId` in a folder of its own, started.
    void shareAnother(const std::string& name, const std::string& folderId) {
        const auto other = home.scratch() / name;
        std::filesystem::create_directories(other);
        const auto sealed = *MobileClientConnectEncryptionBox{folderId, "tok"}.sealedData(connectionKey());
        std::ofstream(rootFolderDataDirectoryUrl(other) / Folders::filenameSharingEnabled, std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
        folders->initSharedFolder(other);
        folders->waitUntilIdle();
    }
    std::vector<std::size_t> lan() {
        std::lock_guard lock(mutex);
        return lanFolders;
    }

    std::unique_ptr<MobileClientConnectManager> connectManager;
    std::vector<std::size_t> lanFolders; // guarded by mutex
};

TEST_F(MobileClientConnectManagerTest, RestartsHandOnlyTheHttpFoldersOnAndStopWithoutAny) {
    makeFolders();
    auto& manager = makeManager();
    manager.asyncInit();
    EXPECT_TRUE(logged("[MCM] asyncInit START"));
    step(4.9);
    EXPECT_TRUE(lan().empty()) << "nothing before the 5 s delay";
    step(0.1);
    EXPECT_TRUE(logged("[MCM] 5s delay done, starting polling"));
    EXPECT_TRUE(logged("[MCM] restartHTTPPolling: 0 folders, 0 HTTP"));
    EXPECT_TRUE(logged("[MCM] no HTTP folders, stopping"));
    EXPECT_EQ(lan(), std::vector<std::size_t>{0});
    EXPECT_FALSE(manager.fileSyncPoller().isPolling());

    share();
    shareAnother("Second", "8");
    shareAnother("Legacy", "not-a-number");
    manager.restartHTTPPolling();
    EXPECT_TRUE(logged("[MCM] restartHTTPPolling: 3 folders, 2 HTTP"));
    EXPECT_TRUE(logged("[MCM] startPolling called successfully"));
    EXPECT_EQ(lan(), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(manager.fileSyncPoller().isPolling());
    manager.fileSyncPoller().stopPolling();
}

} // namespace trovix::mobile::testing
