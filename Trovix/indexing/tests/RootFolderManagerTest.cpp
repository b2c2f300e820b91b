// The root-folder registry with scripted panels and alerts: which folders are
// refused, admitting and re-admitting, removal, and the restore offers for
// bookmarks that no longer resolve.
#include "Trovix/indexing/RootFolderManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

// Stands in for the user: replies are taken from queues filled by the test, and each request is
// recorded so the test can inspect it afterwards.
class ScriptedPrompts : public RootFolderPrompts {
public:
    std::optional<fs::path> chooseFolder(const std::optional<fs::path>& start,
                                         const std::optional<RootFolderText>& message) override {
        panels.emplace_back(start, message);
        // Runs before the queue is read, so the hook can change the disk, or even the queued
        // choice, as if the user acted while the panel was open.
        if (beforeChoosing) beforeChoosing();
        // An empty queue acts like a cancelled panel. A queued nullopt has the same effect for a
        // single panel.
        if (chosen.empty()) return std::nullopt;
        auto next = chosen.front();
        chosen.pop_front();
        return next;
    }
    void showAlert(const RootFolderAlert& alert) override { shown.push_back(alert); }
    int runAlert(const RootFolderAlert& alert) override {
        run.push_back(alert);
        // Answers are button indexes. Without a scripted answer the reply is 1, which is "Cancel"
        // in the removal alert and "Later" in the restore alert, so an unexpected question does
        // not lead to a removal.
        if (answers.empty()) return 1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::function<void()> beforeChoosing;
    std::deque<std::optional<fs::path>> chosen;
    std::deque<int> answers;
    // Start folder and message of the panels, in the order they were opened.
    std::vector<std::pair<std::optional<fs::path>, std::optional<RootFolderText>>> panels;
    // Alerts that only inform are kept apart from those in run, which wait for an answer, so a
    // test can tell which way a message was given.
    std::vector<RootFolderAlert> shown;
    std::vector<RootFolderAlert> run;
};

// Replaces the services around the manager with callbacks that write to the fixture's members. The
// callbacks capture this, so they must not be called after the fixture is gone. Folder operations
// are logged as text in one list, which lets a test compare their order as well as their
// arguments.
class RootFolderManagerTest : public ::testing::Test {
protected:
    RootFolderManagerTest() {
        // The folders must exist on disk before a test tries to admit them. create_directories
        // also makes the parent, so "Projects" comes with "Projects/Invoices".
        for (const char* name : {"Documents", "Library", "Pictures", "Videos", "Music", "Projects/Invoices"})
            fs::create_directories(home.home() / name);
        services.removeRootFolder = [this](const fs::path& url) {
            calls.push_back("removeRootFolder " + url.string());
        };
        services.removeBalancedDataManager = [this](const std::string& key) {
            calls.push_back("removeBalancedDataManager " + key);
        };
        // Reads the member at call time, so a test can switch sharing on after the constructor has
        // run.
        services.isSharedWithMobile = [this](const fs::path&) { return shared; };
        services.deleteServerFolder = [this](const fs::path& url) {
            calls.push_back("deleteServerFolder " + url.string());
        };
        services.deactivateRootFolder = [this](const fs::path& url) {
            calls.push_back("deactivateRootFolder " + url.string());
        };
        services.deleteDirectoryDeferred = [this](const fs::path& url) {
            calls.push_back("deleteDirectoryDeferred " + url.string());
        };
        services.raiseIsAddingFolder = [this] { calls.push_back("isAddingFolder"); };
        // Kept out of calls because tests need the success flag and the folder kind as values, not
        // as text.
        services.scheduleAddRootFolder = [this](bool ok, const fs::path& url, RootFolderTypes kind) {
            added.emplace_back(ok, url, kind);
        };
        // Work is stored and not run. A test can look at the state in between and then run the
        // work itself.
        services.runOnMainQueue = [this](std::function<void()> work) { mainQueue.push_back(std::move(work)); };
    }

    // Builds a new manager for each use, so whatever must last from one call to the next has to
    // come from the disk or the fixture and not from the manager object.
    RootfolderManager manager() { return RootfolderManager(prompts, services); }
    // Returns nullopt if the completion never ran, which differs from both true and false in the
    // comparisons. The lambda refers to local variables, so it must not run after this function
    // returns. The local calls is a counter and hides the fixture's list of the same name.
    std::optional<bool> add(const fs::path& folder, RootFolderTypes type) {
        std::optional<bool> result;
        int calls = 0;
        manager().addRootFolder(folder, type, [&](bool ok) {
            result = ok;
            ++calls;
        });
        EXPECT_EQ(calls, 1) << "the completion runs exactly once, before the call returns";
        return result;
    }
    // Looks the folder up through a new SecurityBookmarks object, so the answer does not depend on
    // an object used earlier in the test.
    bool bookmarked(const fs::path& folder) { return SecurityBookmarks().bookmarkedUrl(folder).has_value(); }

    testsupport::TempHome home;
    ScriptedPrompts prompts;
    RootFolderServices services;
    bool shared = false;
    std::vector<std::string> calls;
    std::vector<std::tuple<bool, fs::path, RootFolderTypes>> added;
    std::vector<std::function<void()>> mainQueue;
};

TEST_F(RootFolderManagerTest, wholeUserFoldersAndSystemFoldersAreRefused) {
    const auto h = home.home();
    struct Case {
        fs::path folder;
        RootFolderTypes type;
        bool admitted;
        const char* alertKey; // nullptr: no alert
    };
    // These strings are compared with the alert's text key, not with its resolved text, so they
    // have to match the key character for character.
    const char* user = "Selecting the complete user folder is not supported. Select a subfolder where your documents "
                       "to search for are located.";
    const char* system = "Selecting a system folder is not supported. Select a subfolder where your documents to "
                         "search for are located.";
    fs::create_directories(h / "Documents");
    fs::create_directories(h / "Projects");
    fs::create_directories(home.scratch());
    // The links check that a folder is judged by where it leads: a path in the scratch folder that
    // ends at the root or the home folder is refused like the target itself.
    fs::create_directory_symlink("/", home.scratch() / "toRoot");
    fs::create_directory_symlink(h, home.scratch() / "toHome");
    fs::create_directory_symlink(h / "Documents", home.scratch() / "toDocuments");
    // The order of rows matters for "Documents". Its refusal as an AI folder has to come before
    // its admission as a searchable folder, because the admission leaves a bookmark and the
    // refused row expects none.
    const Case cases[] = {
        {h, RootFolderTypes::searchableFolder, false, user},
        {h.string() + "/", RootFolderTypes::searchableFolder, false, user},
        {h / "Projects" / "..", RootFolderTypes::searchableFolder, false, user},
        {home.scratch().string() + "/toHome/", RootFolderTypes::searchableFolder, false, user},
        {home.scratch().string() + "/toDocuments/", RootFolderTypes::aiFolder, false, user},
        {home.scratch().string() + "/toRoot/", RootFolderTypes::searchableFolder, false, system},
        {h / "Library", RootFolderTypes::searchableFolder, false, user},
        {h / "Documents", RootFolderTypes::aiFolder, false, user},
        {h / "Documents", RootFolderTypes::searchableFolder, true, nullptr},
        {h / "Pictures", RootFolderTypes::searchableFolder, true, nullptr},
        {h / "Projects", RootFolderTypes::aiFolder, true, nullptr},
        {"/", RootFolderTypes::searchableFolder, false, system},
        {"/proc", RootFolderTypes::searchableFolder, false, system},
        {"/sys", RootFolderTypes::searchableFolder, false, system},
        {"/dev", RootFolderTypes::searchableFolder, false, system},
        {"/run", RootFolderTypes::searchableFolder, false, system},
        {"/proc/self/", RootFolderTypes::searchableFolder, false, system},
    };
    for (const auto& c : cases) {
        // The prompts object is shared by all rows, so alerts from the row before must go or the
        // count below would be wrong.
        prompts.shown.clear();
        EXPECT_EQ(add(c.folder, c.type), c.admitted) << c.folder;
        // The bookmark has to agree with the result: a refused folder must not leave one behind,
        // and an admitted one must have it.
        EXPECT_EQ(bookmarked(c.folder), c.admitted) << c.folder;
        if (c.alertKey) {
            // ASSERT instead of EXPECT, since the next lines read element 0 and must not run on an
            // empty list.
            ASSERT_EQ(prompts.shown.size(), 1u) << c.folder;
            EXPECT_EQ(prompts.shown[0].title.key, "Info");
            EXPECT_EQ(prompts.shown[0].text.key, c.alertKey);
            EXPECT_EQ(prompts.shown[0].buttons, std::vector<std::string>{"Dismiss"});
        } else {
            EXPECT_TRUE(prompts.shown.empty()) << c.folder;
        }
    }
    // Selectable is stricter than admissible: "Pictures" was admitted in the table above and still
    // is not selectable, while a subfolder such as "Projects/Invoices" is.
    EXPECT_FALSE(manager().isSelectableFolder(h / "Pictures"));
    EXPECT_FALSE(manager().isSelectableFolder(h / "Videos"));
    EXPECT_FALSE(manager().isSelectableFolder(h / "Music"));
    EXPECT_TRUE(manager().isSelectableFolder(h / "Projects" / "Invoices"));
    EXPECT_FALSE(manager().isAllowedRootFolder(home.scratch() / "toRoot", false)) << "the folder a link leads to";
    // Letter case names another folder on Linux.
    EXPECT_TRUE(manager().isAllowedRootFolder(h.parent_path() / "HOME", false));
}

TEST_F(RootFolderManagerTest, admittedFoldersRecordTheirKindAndAreAdmittedOnlyOnce) {
    const auto folder = home.home() / "Projects" / "Invoices";
    EXPECT_EQ(add(folder, RootFolderTypes::aiFolder), true);
    const auto storage = rootFolderDataDirectoryUrl(folder);
    EXPECT_TRUE(RootfolderManager::isAiFolder(storage));

    // Already bookmarked: admitted again without writing anything.
    platform::writeFileAtomically(trovix::aifolders::RootFolderConfigManager(storage).configFileUrl,
                                  R"({"aifolder":true,"aiSourceFolder":"x"})");
    // The second request asks for another kind, yet the stored kind stands. The config was given
    // an extra key beforehand, so any rewrite would show up in the exact text comparison below.
    EXPECT_EQ(add(folder, RootFolderTypes::searchableFolder), true);
    std::string config;
    platform::readWholeFile(trovix::aifolders::RootFolderConfigManager(storage).configFileUrl, config);
    EXPECT_EQ(config, R"({"aifolder":true,"aiSourceFolder":"x"})");

    // Files and packages are no root folders; no message.
    std::ofstream(home.home() / "note.txt") << "x";
    // "Tool.app" is a real directory, so its refusal comes from being a package and not from
    // failing a directory test.
    fs::create_directories(home.home() / "Tool.app");
    EXPECT_EQ(add(home.home() / "note.txt", RootFolderTypes::searchableFolder), false);
    EXPECT_EQ(add(home.home() / "Tool.app", RootFolderTypes::searchableFolder), false);
    EXPECT_TRUE(prompts.shown.empty());
    // A storage folder that does not exist counts as an ordinary folder and raises no error.
    EXPECT_FALSE(RootfolderManager::isAiFolder(home.scratch() / "nothing"));
}

TEST_F(RootFolderManagerTest, anOrdinaryFolderRecordsFalseAndOnlyTheTruthValueMakesAnAiFolder) {
    const auto folder = home.home() / "Projects" / "Archive";
    fs::create_directories(folder);
    EXPECT_EQ(add(folder, RootFolderTypes::searchableFolder), true);
    const auto storage = rootFolderDataDirectoryUrl(folder);
    const trovix::aifolders::RootFolderConfigManager config(storage);
    // Comparing the whole object also proves that no other key is written for an ordinary folder.
    EXPECT_EQ(config.readConfig(), nlohmann::json({{"aifolder", false}})); // false, not missing
    EXPECT_FALSE(RootfolderManager::isAiFolder(storage));

    // The string "true" is not the JSON value true, so the folder stays an ordinary one. The kind
    // is read from the file at each check, which is why rewriting the file is enough to change the
    // answer.
    platform::writeFileAtomically(config.configFileUrl, R"({"aifolder": "true"})");
    EXPECT_FALSE(RootfolderManager::isAiFolder(storage));
    platform::writeFileAtomically(config.configFileUrl, R"({"aifolder": true})");
    EXPECT_TRUE(RootfolderManager::isAiFolder(storage));
}

TEST_F(RootFolderManagerTest, aBookmarkMadeWithoutItsKindGetsTheKindAskedFor) {
    // The user granted the folder (its bookmark) before a request asked for it
    // as an AI folder: the folder becomes an AI folder, once.
    const auto folder = home.home() / "Projects" / "Belege";
    fs::create_directories(folder);
    // Saves the bookmark directly, past the manager, so no kind is recorded for the folder yet.
    // That is the difference from an admitted folder, whose recorded kind no longer changes.
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));
    EXPECT_EQ(add(folder, RootFolderTypes::aiFolder), true);
    const auto storage = rootFolderDataDirectoryUrl(folder);
    EXPECT_TRUE(RootfolderManager::isAiFolder(storage));
    // The kind is now recorded, so asking for a searchable folder succeeds but does not turn the
    // AI folder back.
    EXPECT_EQ(add(folder, RootFolderTypes::searchableFolder), true);
    EXPECT_TRUE(RootfolderManager::isAiFolder(storage));
}

TEST_F(RootFolderManagerTest, removalStopsTheIndexEndsSharingAndThenDropsTheBookmark) {
    const auto folder = home.home() / "Projects";
    ASSERT_EQ(add(folder, RootFolderTypes::searchableFolder), true);
    // The isSharedWithMobile callback returns this during the removal, so deleteServerFolder is
    // expected among the calls.
    shared = true;
    manager().removeRootFolderIndex(folder.string());
    // The whole list is compared, so an extra, absent or reordered step fails. Index and data
    // manager go first, then the shared copy, then the folder is deactivated.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "removeRootFolder " + folder.string(),
                         "removeBalancedDataManager " + folder.string(),
                         "deleteServerFolder " + folder.string(),
                         "deactivateRootFolder " + folder.string(),
                     }));
    EXPECT_TRUE(bookmarked(folder)) << "the bookmark goes only on the main queue, afterwards";
    // Stops the test if nothing was queued, because front() on an empty vector is undefined.
    ASSERT_EQ(mainQueue.size(), 1u);
    // Plays the main queue by hand. The deferred deletion and the loss of the bookmark are
    // expected from this piece of work.
    mainQueue.front()();
    EXPECT_EQ(calls.back(), "deleteDirectoryDeferred " + folder.string());
    EXPECT_FALSE(bookmarked(folder));
    EXPECT_TRUE(fs::exists(folder)) << "no folder of the user's is touched";
}

TEST_F(RootFolderManagerTest, confirmingARemovalAsksWithTheFolderName) {
    // Index 0 is "Remove Folder" and gives true, index 1 is "Cancel" and gives false.
    prompts.answers = {0, 1};
    EXPECT_TRUE(manager().confirmRemoveFolder("Belege"));
    EXPECT_FALSE(manager().confirmRemoveFolder("Belege"));
    // The reference is taken after both alerts have run. A further alert could make the vector
    // grow and leave it dangling.
    const auto& alert = prompts.run.at(0);
    EXPECT_EQ(alert.style, RootFolderAlertStyle::warning);
    EXPECT_EQ(alert.text.resolved(), "Remove the bookmark for folder 'Belege'?\nNo Files or Folders will be deleted");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Remove Folder", "Cancel"}));
    EXPECT_EQ(alert.destructiveButton, 0);
}

// Adds a folder to the base fixture that was admitted properly and then vanished, which is the
// state that checkUnresolvedBookmarks() looks for.
class UnresolvedBookmarkTest : public RootFolderManagerTest {
protected:
    // An AI folder whose bookmark no longer resolves: the folder was moved away.
    fs::path lostAiFolder() {
        const auto folder = home.home() / "Projects" / "Invoices";
        // Clears the target left by an earlier call, as one test uses this helper twice.
        fs::remove_all(home.home() / "Projects" / "Moved");
        fs::create_directories(folder);
        // The folder has to exist while it is admitted, so it can only be moved away afterwards.
        EXPECT_EQ(add(folder, RootFolderTypes::aiFolder), true);
        // Renamed and not deleted, so that a test can put the very same folder back.
        fs::rename(folder, home.home() / "Projects" / "Moved");
        return folder;
    }
};

TEST_F(UnresolvedBookmarkTest, startUpOffersToRestoreAndChoosingTheOldPathKeepsTheKind) {
    const auto folder = lostAiFolder();
    prompts.answers = {static_cast<int>(RestoreAccessAction::chooseFolder)};
    prompts.chosen = {folder};
    // While the panel is open the user puts the folder back and chooses it.
    prompts.beforeChoosing = [&] { fs::rename(home.home() / "Projects" / "Moved", folder); };
    // The call runs the whole chain: the alert is answered with "Choose Folder", the panel is
    // recorded, the hook moves the folder back, and the chosen path is then passed to
    // scheduleAddRootFolder.
    manager().checkUnresolvedBookmarks();

    ASSERT_EQ(prompts.run.size(), 1u);
    const auto& alert = prompts.run[0];
    EXPECT_EQ(alert.style, RootFolderAlertStyle::warning);
    EXPECT_EQ(alert.title.resolved(), "No access to folder 'Invoices'");
    // Checks only that the full path stands in a paragraph of its own after a colon; the words
    // around it are left open.
    EXPECT_NE(alert.text.resolved().find(":\n" + folder.string() + "\n\n"), std::string::npos);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Choose Folder", "Later", "Remove Folder"}));
    EXPECT_EQ(alert.destructiveButton, 2);
    ASSERT_EQ(prompts.panels.size(), 1u);
    // The panel starts in the parent, since the folder itself was missing when the alert came up.
    EXPECT_EQ(prompts.panels[0].first, folder.parent_path());
    EXPECT_EQ(prompts.panels[0].second->resolved(), "Choose the folder 'Invoices' to restore access.");
    // An exact comparison, so it also shows that restoring does not trigger any of the removal
    // calls.
    EXPECT_EQ(calls, std::vector<std::string>{"isAddingFolder"});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(std::get<0>(added[0]));
    EXPECT_EQ(std::get<1>(added[0]), folder);
    EXPECT_EQ(std::get<2>(added[0]), RootFolderTypes::aiFolder) << "the old storage folder tells the kind";
    EXPECT_TRUE(SecurityBookmarks().unresolvedBookmarks().empty());
}

TEST_F(UnresolvedBookmarkTest, removeThenCancelChangesNothingAndTestRunsAreNotAsked) {
    lostAiFolder();
    // Two alerts follow each other: the first answer picks "Remove Folder" in the restore offer,
    // the second is "Cancel" in the confirmation.
    prompts.answers = {static_cast<int>(RestoreAccessAction::removeFolder), 1};
    manager().checkUnresolvedBookmarks();
    EXPECT_EQ(prompts.run.size(), 2u);
    // After the cancel the bookmark is still there and still unresolved, so the folder can be
    // offered again.
    EXPECT_EQ(SecurityBookmarks().unresolvedBookmarks().size(), 1u);
    EXPECT_TRUE(calls.empty());

    // Same path, but index 0 now confirms the removal.
    prompts.answers = {static_cast<int>(RestoreAccessAction::removeFolder), 0};
    manager().checkUnresolvedBookmarks();
    // The test does not run mainQueue here, so the bookmark must be gone by the time the call
    // returns, unlike in removeRootFolderIndex().
    EXPECT_TRUE(SecurityBookmarks().unresolvedBookmarks().empty());
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
    // path after it open.
    EXPECT_EQ(calls[0].rfind("deleteDirectoryDeferred ", 0), 0u);

    // The earlier bookmark was removed, so a new lost folder is needed. Without it the check would
    // stay silent for lack of anything to offer, and not because of the environment variable.
    lostAiFolder();
    ::setenv("XCTestConfigurationFilePath", "/tmp/x", 1);
    // Still holds the alerts from the two runs above, which would hide whether a new one appeared.
    prompts.run.clear();
    // The variable is set for the length of this call only, as it belongs to the process and would
    // also silence the check in tests that run later.
    manager().checkUnresolvedBookmarks();
    ::unsetenv("XCTestConfigurationFilePath");
    EXPECT_TRUE(prompts.run.empty());
}

TEST_F(UnresolvedBookmarkTest, aFolderReplacedByAnotherOrALinkMustBeChosenAgain) {
    const auto folder = home.home() / "Projects" / "Invoices";
    const auto outside = home.home() / ".ssh";
    fs::create_directories(outside);
    ASSERT_EQ(add(folder, RootFolderTypes::searchableFolder), true);
    // The old folder lives on under another name while a link takes its path, so the path exists
    // again but no longer leads to the folder that was admitted.
    fs::rename(folder, home.home() / "Projects" / "Invoices.old");
    fs::create_directory_symlink(outside, folder);

    // A link in the folder's place is offered with what happened, and is no folder to choose.
    prompts.answers = {static_cast<int>(RestoreAccessAction::chooseFolder)};
    // The panel returns the link's own path, so choosing it must not be enough to gain access to
    // the folder behind it.
    prompts.chosen = {folder};
    manager().checkUnresolvedBookmarks();
    ASSERT_EQ(prompts.run.size(), 1u);
    EXPECT_EQ(prompts.run[0].title.resolved(), "No access to folder 'Invoices'");
    EXPECT_EQ(prompts.run[0].text.resolved(), "Another folder or a link has taken the place of this folder:\n" +
                                                  folder.string() +
                                                  "\n\nTrovix reads nothing in it until you choose the folder "
                                                  "again. Its search index is kept.\n\nIf the folder was moved or "
                                                  "deleted, remove it from the list.");
    // A refused choice is reported through scheduleAddRootFolder too, with false as its first
    // value, so one entry is expected here.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(std::get<0>(added[0])) << "a link is never admitted";
    // The folder is not listed as accessible, yet its record is not lost: the next check below
    // offers it once more.
    EXPECT_TRUE(SecurityBookmarks().allBookmarkedUrls().empty());

    // Another folder in its place is read once the user has chosen it.
    fs::remove(folder);
    // A real directory this time, but a new one, because the admitted folder is still
    // "Invoices.old". The same path alone does not restore access, so the alert is expected again.
    fs::create_directories(folder);
    prompts.run.clear();
    prompts.answers = {static_cast<int>(RestoreAccessAction::chooseFolder)};
    prompts.chosen = {folder};
    manager().checkUnresolvedBookmarks();
    ASSERT_EQ(prompts.run.size(), 1u);
    // The list was not cleared between the two checks, so the successful choice is the second
    // entry.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_TRUE(std::get<0>(added[1]));
    // Comparing the full list shows that the folder has one bookmark and that the refused link
    // left none beside it.
    EXPECT_EQ(SecurityBookmarks().allBookmarkedUrls(), std::vector<fs::path>{folder});
    EXPECT_TRUE(SecurityBookmarks().unresolvedBookmarks().empty());
}

} // namespace
} // namespace trovix::indexing
