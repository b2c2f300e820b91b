#pragma once
// The shared folders' test bench: a fresh home, the manual clock, the
// stand-in sync server, and a folder "Shared" indexed by the real engine
// (a registry of its own, its first scan through the directory scanner),
// shared as server folder 7 with token "tok-7".
#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/FolderEvents.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace trovix::mobile::testing {

class SharedFoldersFixture : public ::testing::Test {
protected:
    using Folders = MobileClientConnectManagerSearchableFolders;

    SharedFoldersFixture() { std::filesystem::create_directories(root); }
    ~SharedFoldersFixture() override {
        // Work on the folders' queue logs into this fixture, and a scan that
        // ends hands it more: the queue runs dry, with no scan left to add to
        // it, before the fixture goes.
        if (folders) folders->waitUntilIdle();
        if (registry) registry->shutdown();
        if (folders) folders->waitUntilIdle();
        folders.reset();
    }

    /// Registers the folder with the engine and waits for its first scan and
    /// every document it started.
    void index() {
        registerFolder({});
        settle();
    }
    /// Registers the folder with `firstScan` in place of the directory scanner; returns at once.
    void registerFolder(indexing::FirstScan firstScan) {
        registry = indexing::CoreManagerData::create();
        registry->setFirstScan(firstScan ? std::move(firstScan) : indexing::directoryScannerFirstScan(*registry));
        manager = registry->addBalancedDataManager(root, indexing::RootFolderTypes::searchableFolder, nullptr);
    }
    void settle() {
        registry->waitForFirstScans();
        manager->folderEvents().waitUntilIdle();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    }
    Folders& makeFolders() {
        folders.reset();
        folders = Folders::create({.defaults = &platform::SettingsStore::standard(),
                                   .clientFactory = [this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
                                   .debounceInterval = 5.0,
                                   .dataManager = [this](const std::filesystem::path& folder) {
                                       return registry ? registry->manager(folder) : nullptr;
                                   },
                                   .connectionKey = {},
                                   .dataDirectory = {},
                                   .log =
                                       [this](const std::string& line) {
                                           std::lock_guard lock(mutex);
                                           lines.push_back(line);
                                       },
                                   .sourceDeviceName = "Desk"});
        return *folders;
    }
    std::string connectionKey() {
        platform::SecretStore store;
        return *trovix::mobile::connectionKey(store);
    }
    /// Writes the folder's marker for server folder 7 and starts the folder
    /// (its reconciliation included).
    void share() {
        const auto marker = rootFolderDataDirectoryUrl(root) / Folders::filenameSharingEnabled;
        const auto sealed = *MobileClientConnectEncryptionBox{"7", "tok-7"}.sealedData(connectionKey());
        std::ofstream(marker, std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                                       static_cast<std::streamsize>(sealed.size()));
        folders->initSharedFolder(root);
        folders->waitUntilIdle();
    }
    /// The folder indexed with `files` (name, text), shared, and its first
    /// full push done (base hash "h1").
    void sharedAndPushed(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, text] : files) writeText(name, text);
        index();
        makeFolders();
        share();
        server.answer("PUT", "/sync/folders/7/structure", uploaded("h1"));
        folders->executeSync(root);
        ASSERT_EQ(structureMethods(), std::vector<std::string>{"PUT"});
        ASSERT_EQ(folders->serverStructureHash("7"), "h1");
    }
    /// Moves time on, then waits for the work the timers handed over.
    void step(double seconds) {
        time.advance(seconds);
        folders->waitUntilIdle();
    }

    void writeText(const std::string& relative, const std::string& text) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }
    void report(const std::string& relative, indexing::PimFilePresenter_v3::FileChangeType change) {
        manager->folderEvents().handleEvent(root / relative, change);
        settle();
    }

    static testsupport::StandInResponse json(const nlohmann::json& body, int status = 200) {
        return {status, {{"Content-Type", "application/json"}}, body.dump()};
    }
    static testsupport::StandInResponse uploaded(const std::string& hash) {
        return json({{"structure_hash", hash}, {"file_count", 0}});
    }
    /// The structure requests but the reconciliation's HEADs, oldest first.
    std::vector<testsupport::StandInSyncRequest> structureRequests() const {
        std::vector<testsupport::StandInSyncRequest> found;
        for (auto& request : server.requests())
            if (request.path == "/sync/folders/7/structure" && request.method != "HEAD") found.push_back(request);
        return found;
    }
    std::size_t headRequests() const {
        const auto lines = server.requestLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "HEAD /sync/folders/7/structure"));
    }
    std::vector<std::string> structureMethods() const {
        std::vector<std::string> methods;
        for (const auto& request : structureRequests()) methods.push_back(request.method);
        return methods;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool logged(const std::string& line) {
        const auto all = log();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSyncServer server;
    const std::filesystem::path root = home.scratch() / "Shared";
    std::shared_ptr<indexing::CoreManagerData> registry;
    std::shared_ptr<indexing::BalancedDataManager> manager;
    std::shared_ptr<Folders> folders;
    std::mutex mutex;
    std::vector<std::string> lines; // guarded by mutex
};

} // namespace trovix::mobile::testing
