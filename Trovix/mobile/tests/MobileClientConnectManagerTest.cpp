// The connection manager: polling starts 5 s after launch, every restart
// hands exactly the HTTP folders to the LAN receiver and the poller, and from
// the start on the LAN receiver hears of a folder shared or unshared at once.
#include "SharedFoldersFixture.hpp"

#include "Trovix/mobile/MobileClientConnectManager.hpp"

namespace trovix::mobile::testing {

// Puts a connection manager on top of the shared-folders fixture and records what it sends out:
// its log lines and the folder lists for the LAN receiver. Tests first make the folders, then the
// manager with makeManager(), and read the lists through lan().
class MobileClientConnectManagerTest : public SharedFoldersFixture {
protected:
    // The manager's callbacks hold `this` and write to lanFolders, which is declared after
    // connectManager and would by default be destroyed before it. Resetting here ends the manager
    // while the lists, the mutex and the base fixture still exist.
    ~MobileClientConnectManagerTest() override { connectManager.reset(); }

    MobileClientConnectManager& makeManager() {
        FileSyncPollerListeners quiet;
        // Drops the poller's own log, so it doesn't mix with the manager lines that logged() looks
        // for.
        quiet.log = [](const std::string&) {};
        auto poller = std::make_unique<FileSyncPoller>(
            platform::SettingsStore::standard(), [this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
            quiet, "Desk");
        // The manager takes over the poller; from here on the tests reach it through
        // fileSyncPoller().
        connectManager = std::make_unique<MobileClientConnectManager>(std::move(poller), folders,
                                                                      [this](const std::string& line) {
                                                                          std::lock_guard lock(mutex);
                                                                          lines.push_back(line);
                                                                      });
        connectManager->setLanFoldersListener([this](const std::vector<MobileClientConnectManagerItem>& items) {
            std::vector<std::string> ids;
            for (const auto& item : items) ids.push_back(item.clientIdentifier);
            // Sorted as text, so the expectations don't depend on the order in which the manager
            // lists its folders.
            std::sort(ids.begin(), ids.end());
            std::lock_guard lock(mutex);
            lanFolders.push_back(ids);
        });
        return *connectManager;
    }
    /// A marker for `folderId` in a folder of its own, started.
    void shareAnother(const std::string& name, const std::string& folderId) {
        const auto other = otherFolder(name);
        std::filesystem::create_directories(other);
        // Sealed under the fixture's connection key, the one the folders need to open the marker
        // again.
        const auto sealed = *MobileClientConnectEncryptionBox{folderId, "tok"}.sealedData(connectionKey());
        // The stream is a temporary that closes at the end of the statement, so the marker is
        // complete on disk before initSharedFolder() looks at the folder.
        std::ofstream(rootFolderDataDirectoryUrl(other) / Folders::filenameSharingEnabled, std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
        folders->initSharedFolder(other);
        // Waits for the start of the folder to finish, so a test can check the lists right after
        // this call.
        folders->waitUntilIdle();
    }
    std::filesystem::path otherFolder(const std::string& name) const { return home.scratch() / name; }
    /// The folder ids of each list the LAN receiver got, sorted.
    std::vector<std::vector<std::string>> lan() {
        std::lock_guard lock(mutex);
        return lanFolders;
    }
    using Lists = std::vector<std::vector<std::string>>;

    std::unique_ptr<MobileClientConnectManager> connectManager;
    Lists lanFolders; // guarded by mutex
};

TEST_F(MobileClientConnectManagerTest, RestartsHandOnlyTheHttpFoldersOnAndStopWithoutAny) {
    makeFolders();
    auto& manager = makeManager();
    manager.asyncInit();
    EXPECT_TRUE(logged("[MCM] asyncInit START"));
    // Stops just short of the delay; the next step of 0.1 s completes the 5 s and triggers the
    // first restart.
    step(4.9);
    EXPECT_TRUE(lan().empty()) << "nothing before the 5 s delay";
    step(0.1);
    EXPECT_TRUE(logged("[MCM] 5s delay done, starting polling"));
    EXPECT_TRUE(logged("[MCM] restartHTTPPolling: 0 folders, 0 HTTP"));
    EXPECT_TRUE(logged("[MCM] no HTTP folders, stopping"));
    // One list that is empty, not an absence of lists: the receiver is told even when there is no
    // folder to offer.
    EXPECT_EQ(lan(), Lists{{}});
    EXPECT_FALSE(manager.fileSyncPoller().isPolling());

    share();
    shareAnother("Second", "8");
    shareAnother("Legacy", "not-a-number");
    manager.restartHTTPPolling();
    // The three folders have the ids 7, 8 and not-a-number; the last one is no decimal id, so two
    // count as HTTP folders and reach the receiver.
    EXPECT_TRUE(logged("[MCM] restartHTTPPolling: 3 folders, 2 HTTP"));
    EXPECT_TRUE(logged("[MCM] startPolling called successfully"));
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7", "8"}));
    EXPECT_TRUE(manager.fileSyncPoller().isPolling());
    manager.fileSyncPoller().stopPolling();
}

TEST_F(MobileClientConnectManagerTest, TheLanReceiverHearsOfEveryChangeOfTheSharedFoldersAtOnce) {
    makeFolders();
    auto& manager = makeManager();
    share();
    EXPECT_TRUE(lan().empty()) << "before the start the restart 5 s later tells it";
    manager.asyncInit();
    step(MobileClientConnectManager::pollingStartDelay);
    ASSERT_EQ(lan(), (Lists{{"7"}}));
    // With the polling stopped, the lists that follow come from the folder changes themselves.
    manager.fileSyncPoller().stopPolling();

    // A folder started later, one shared now, a legacy folder (not offered),
    // one whose sharing is switched off: each reaches the receiver without a
    // restart of the polling.
    shareAnother("Second", "8");
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7", "8"}));
    // The server answers with the number 9 as id, which shows up as the text "9" in the receiver's
    // list.
    server.script("POST", "/sync/folders",
                  {json({{"id", 9}, {"name", "Third"}, {"status", "active"}, {"folder_token", "tok-9"}})});
    std::filesystem::create_directories(otherFolder("Third"));
    ASSERT_TRUE(folders->activateSharing(otherFolder("Third")));
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7", "8", "9"}));
    shareAnother("Legacy", "not-a-number");
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7", "8", "9"}));
    // Switching the sharing off locally takes 8 off the list without a server answer being set up,
    // while deleting the folder on the server below needs the scripted DELETE for id 9.
    folders->deactivateRootFolder(otherFolder("Second"));
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7", "9"}));
    server.answer("DELETE", "/sync/folders/9", json({{"status", "deleted"}, {"folder_id", 9}}));
    ASSERT_TRUE(folders->deleteServerFolder(*folders->item(otherFolder("Third"))));
    EXPECT_EQ(lan().back(), (std::vector<std::string>{"7"}));
    // With all four folders started, a restart would have logged exactly this line: 7, 8, 9 and
    // the legacy one, three of them HTTP. Its absence shows that the lists arrived without a
    // restart.
    EXPECT_FALSE(logged("[MCM] restartHTTPPolling: 4 folders, 3 HTTP"));
}

} // namespace trovix::mobile::testing
