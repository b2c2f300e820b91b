// Sharing a folder: the server folder, the staging marker and the marker
// file, reading the marker at the next start, and what a failed marker write
// or a marker sealed with another key leaves behind.
#include "SharedFoldersFixture.hpp"

#include "TestSupport/Unprivileged.hpp"
#include "UlaTools/Sealing.hpp"

#include <sys/stat.h>

namespace {

// A file that can't be opened gives an empty string and no error, so comparing two results proves
// something only where the file is known to exist. Binary mode matters because the marker holds
// sealed bytes, not text.
std::string activationFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

namespace trovix::mobile::testing {

using SharedFolderActivationTest = SharedFoldersFixture;

// The first answer carries owner_id 99, which lands in the settings and has to travel with the
// second activation. The second answer has no owner_id, so the stored one is the only source for
// it.
TEST_F(SharedFolderActivationTest, CreatesTheServerFolderThenTheStagingMarkerThenTheMarker) {
    const auto other = home.scratch() / "Other";
    std::filesystem::create_directories(other);
    server.script("POST", "/sync/folders",
                  {json({{"id", 7}, {"name", "Shared"}, {"status", "active"}, {"folder_token", "tok-7"},
                         {"owner_id", 99}}),
                   json({{"id", 8}, {"name", "Other"}, {"status", "active"}, {"folder_token", "tok-8"}})});
    auto& folders = makeFolders();

    ASSERT_TRUE(folders.activateSharing(root));
    EXPECT_EQ(platform::SettingsStore::standard().intValue(Folders::ownerIdKey, 0), 99);
    EXPECT_TRUE(std::filesystem::exists(*folders.stagingSharingFileUrl(root)));
    EXPECT_FALSE(folders.isSharingActive(root)) << "the marker appears only when the staging file is promoted";
    ASSERT_TRUE(folders.item(root));
    EXPECT_EQ(folders.item(root)->clientIdentifier, "7");
    // Read before the promotion, because the staging file is gone afterwards.
    const std::string staged = activationFileBytes(*folders.stagingSharingFileUrl(root));

    folders.promoteStagedSharingFile(root);
    EXPECT_TRUE(folders.isSharingActive(root));
    EXPECT_FALSE(std::filesystem::exists(*folders.stagingSharingFileUrl(root)));
    EXPECT_EQ(activationFileBytes(*folders.sharingFileUrl(root)), staged) << "promotion moves the very bytes";

    ASSERT_TRUE(folders.activateSharing(other));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto first = nlohmann::json::parse(requests[0].decodedBody);
    const auto second = nlohmann::json::parse(requests[1].decodedBody);
    // Whole objects are compared, so an owner_id in the first request would fail here just as a
    // missing one would in the second.
    EXPECT_EQ(first, (nlohmann::json{{"name", "Shared"}, {"source_device_name", "Desk"}}));
    EXPECT_EQ(second, (nlohmann::json{{"name", "Other"}, {"owner_id", 99}, {"source_device_name", "Desk"}}));

    // The next start reads the marker back.
    auto& restarted = makeFolders();
    // makeFolders() has replaced the instance, so the reference `folders` must not be used from
    // here on. The new instance is told only the path; id and token have to come back from the
    // promoted marker.
    restarted.initSharedFolder(root);
    ASSERT_TRUE(restarted.item(root));
    EXPECT_EQ(restarted.item(root)->clientIdentifier, "7");
    EXPECT_EQ(restarted.item(root)->encryptionKey, "tok-7");
    // Queued work may still log, so the queue runs dry before the lines are searched for the
    // token.
    restarted.waitUntilIdle();
    for (const auto& line : log()) EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    const auto settings = activationFileBytes(platform::SettingsStore::standard().file());
    EXPECT_EQ(settings.find("tok-"), std::string::npos);
}

// The server accepts the new folder but the local write fails, so the activation has to undo its
// own first step.
TEST_F(SharedFolderActivationTest, AMarkerThatCannotBeWrittenLeavesNoRegistrationAndNoServerFolder) {
    server.answer("POST", "/sync/folders",
                  json({{"id", 7}, {"name", "Shared"}, {"status", "active"}, {"folder_token", "tok-7"}}));
    server.answer("DELETE", "/sync/folders/7", json({{"status", "deleted"}, {"folder_id", 7}}));
    makeFolders();
    connectionKey(); // made before the folder turns read-only
    const auto dataDirectory = rootFolderDataDirectoryUrl(root);
    // Dropped here so that the instance under test is created inside the unprivileged block, with
    // the directory already read-only.
    folders.reset();
    ::chmod(dataDirectory.c_str(), 0555);
    // Mode 0555 does not stop root from writing, so the attempt has to run without root's rights.
    testsupport::runUnprivileged([&] {
        auto& folders = makeFolders();
        EXPECT_FALSE(folders.activateSharing(root));
        EXPECT_FALSE(folders.item(root));
        EXPECT_TRUE(folders.snapshot().empty());
        EXPECT_FALSE(std::filesystem::exists(*folders.stagingSharingFileUrl(root)));
        // Promoting with nothing staged must not produce a marker.
        folders.promoteStagedSharingFile(root);
        EXPECT_FALSE(folders.isSharingActive(root));
    });
    ::chmod(dataDirectory.c_str(), 0755);
    // The order shows the undo: POST creates folder 7, then DELETE removes it, authorised by the
    // token that came with the POST's answer.
    EXPECT_EQ(server.requestLines(), (std::vector<std::string>{"POST /sync/folders", "DELETE /sync/folders/7"}));
    EXPECT_EQ(server.requests()[1].header("x-folder-token"), "tok-7");
}

TEST_F(SharedFolderActivationTest, AMarkerSealedWithAnotherKeyLeavesTheFolderUnsharedAndTheFileAlone) {
    auto& folders = makeFolders();
    const std::string json = R"({"clientIdentifier":"7","encryptionKey":"tok-7"})";
    // The local string `json` hides the fixture's helper of the same name in this test, and it has
    // to outlive the span that points into it.
    const auto foreign = *ula::chaChaPolySealed(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
        "HxwdHBsaGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA=");
    const auto marker = rootFolderDataDirectoryUrl(root) / Folders::filenameSharingEnabled;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the next read.
    std::ofstream(marker, std::ios::binary).write(reinterpret_cast<const char*>(foreign.data()),
                                                  static_cast<std::streamsize>(foreign.size()));
    const std::string before = activationFileBytes(marker);

    folders.initSharedFolder(root);
    // Without this wait the check for no requests could pass merely because queued work had not
    // run yet.
    folders.waitUntilIdle();
    EXPECT_FALSE(folders.item(root));
    EXPECT_EQ(activationFileBytes(marker), before);
    EXPECT_TRUE(server.requests().empty()) << "an unshared folder is not reconciled";
}

TEST_F(SharedFolderActivationTest, DeletingTheServerFolderForgetsTheFolderAndTellsTheObserver) {
    makeFolders();
    // share() works through `folders`, so makeFolders() has to come first. No registry exists in
    // this test, so the data manager lookup gives null.
    share();
    std::vector<std::string> removed;
    folders->setFolderRemovalObserver([&](const std::string& id) { removed.push_back(id); });
    // Answers are used up in order: the first delete meets 500 and fails, the second meets 410 and
    // succeeds.
    server.script("DELETE", "/sync/folders/7", {json({}, 500), json({}, 410)});

    // A copy, because the successful delete drops the stored item.
    const auto item = *folders->item(root);
    EXPECT_FALSE(folders->deleteServerFolder(item));
    EXPECT_TRUE(folders->item(root)) << "a failed delete keeps the local state";
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(folders->deleteServerFolder(item)) << "gone on the server counts as deleted";
    EXPECT_FALSE(folders->item(root));
    EXPECT_EQ(removed, std::vector<std::string>{"7"});

    folders->deactivateRootFolder(root);
    EXPECT_FALSE(folders->isSharingActive(root));
}

} // namespace trovix::mobile::testing
