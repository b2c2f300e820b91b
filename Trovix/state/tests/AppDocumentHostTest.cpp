// The application behind the API's document endpoints: folders added and
// removed through it reach the sidebar, the registry and the snapshot the API
// reads; the mail source entry is never a path; nothing is posted to a global
// state that is gone; mail searches through kept connections follow the index
// file at its path.
#include "Trovix/state/AppDocumentHost.hpp"

#include "Platform/Shutdown.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/state/tests/GlobalStateFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::state;
using namespace trovix::state::testing;
using Kind = api::SearchFolderEntry::Kind;

namespace {

class AppDocumentHostTest : public GlobalStateTest {};

} // namespace

TEST_F(AppDocumentHostTest, FoldersAddedAndRemovedFromAnotherThreadReachTheSidebarAndTheSnapshot) {
    auto& gs = start();
    // Granted after start-up, so only the adds below register them.
    const fs::path archive = bookmarkedFolder("Archiv");
    const fs::path ai = bookmarkedFolder("KI", true);
    AppDocumentHost host(gs);
    EXPECT_TRUE(host.searchFolders().empty());

    // The API calls from its handler threads, and answers as the call
    // returns: the folder is among the searched folders by then. Each add
    // ends by selecting its folder; the test waits for that, so no selection
    // of an earlier add is still on its way when the folder is added again
    // below.
    for (const auto& [folder, type] : {std::pair{archive, indexing::RootFolderTypes::searchableFolder},
                                       std::pair{ai, indexing::RootFolderTypes::aiFolder}}) {
        std::atomic<bool> added = false;
        std::vector<api::SearchFolderEntry> foldersWhenAdded;
        std::thread adder([&] {
            EXPECT_TRUE(host.addRootFolder(folder, type));
            foldersWhenAdded = host.searchFolders();
            added = true;
        });
        const bool returned = pumpUntil([&] { return added.load(); });
        adder.join();
        ASSERT_TRUE(returned);
        EXPECT_TRUE(std::any_of(foldersWhenAdded.begin(), foldersWhenAdded.end(), [&](const auto& entry) {
            return entry.urlString == folder.string();
        })) << folder;
        ASSERT_TRUE(pumpUntil([&] {
            return !gs.isAddingFolder() && registry->manager(folder) && gs.selectedSidebarItem() &&
                   gs.selectedSidebarItem()->pimItem->urlString() == folder.string();
        }));
    }
    EXPECT_EQ(host.searchFolders(), (std::vector<api::SearchFolderEntry>{{archive.string(), Kind::searchableFolder},
                                                                         {ai.string(), Kind::aiFolder}}));

    // Added again: only selected, no second entry.
    gs.setSelectedSidebarItem(std::nullopt);
    host.addRootFolder(archive, indexing::RootFolderTypes::searchableFolder);
    ASSERT_TRUE(pumpUntil([&] {
        return !gs.isAddingFolder() && gs.selectedSidebarItem() &&
               gs.selectedSidebarItem()->pimItem->urlString() == archive.string();
    }));
    EXPECT_EQ(gs.sidebarItems().size(), 2u);

    // Removed without a question: gone from the searched folders when the
    // call returns (the API's next request for it is 404), index and bookmark
    // in the background, the files stay.
    std::atomic<bool> removed = false;
    std::size_t foldersAfterRemoval = 0;
    std::thread remover([&] {
        host.removeFolder({archive.string(), Kind::searchableFolder});
        foldersAfterRemoval = host.searchFolders().size();
        removed = true;
    });
    const bool returned = pumpUntil([&] { return removed.load(); });
    remover.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(foldersAfterRemoval, 1u);
    EXPECT_TRUE(views.alerts.empty());
    EXPECT_TRUE(!gs.selectedSidebarItem() || gs.selectedSidebarItem()->pimItem->urlString() != archive.string());
    EXPECT_TRUE(pumpUntil([&] { return registry->manager(archive) == nullptr && !gs.hasSecurityBookmark(archive.string()); }));
    EXPECT_TRUE(fs::exists(archive / "note.txt"));
}

TEST_F(AppDocumentHostTest, TheMailSourceIsListedByItsTitleAndRemovedOnlyFromTheSidebar) {
    auto& gs = start();
    gs.setMailIndexer([] {}, [] {});
    gs.applyAppleMailSourceEnabled(true);
    AppDocumentHost host(gs);
    const auto entries = host.searchFolders();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, Kind::mailSource);
    EXPECT_FALSE(fs::path(entries[0].urlString).is_absolute());

    host.removeFolder(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return host.searchFolders().empty(); }));
    EXPECT_TRUE(gs.mailSourceEnabled()); // the setting stays as it was
}

TEST_F(AppDocumentHostTest, NothingIsPostedOnceTheGlobalStateIsGone) {
    start();
    const fs::path archive = bookmarkedFolder("Archiv");
    AppDocumentHost host(*gs);
    gs.reset();
    EXPECT_FALSE(host.addRootFolder(archive, indexing::RootFolderTypes::searchableFolder));
    host.requestListReload();
    pump();
    EXPECT_EQ(registry->manager(archive), nullptr);
}

TEST_F(AppDocumentHostTest, MailSearchesFollowAnIndexFileRemovedOrReplaced) {
    auto& gs = start();
    AppDocumentHost host(gs);
    const auto write = [](const std::string& id, const std::string& text) {
        mail::MailFtsSqlite index;
        ASSERT_EQ(index.upsertBatch({{id, "Betreff", "Anna", "INBOX", std::nullopt, std::nullopt, text}}),
                  std::vector<bool>{true});
    };
    const auto found = [&](const std::string& word) {
        std::vector<std::string> ids;
        std::vector<std::thread> searches; // searches at once each get a connection
        std::mutex mutex;
        for (int i = 0; i < 3; ++i)
            searches.emplace_back([&] {
                for (auto& hit : host.searchMail(word, 10)) {
                    std::lock_guard lock(mutex);
                    ids.push_back(hit.externalId);
                }
            });
        for (auto& search : searches) search.join();
        return ids;
    };
    write("<a@x>", "erste rechnung");
    EXPECT_EQ(found("rechnung"), (std::vector<std::string>(3, "<a@x>")));

    // Another file takes the index's place: the kept connections are not used.
    const fs::path file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(file.string() + side);
    write("<b@x>", "zweite rechnung");
    EXPECT_EQ(found("rechnung"), (std::vector<std::string>(3, "<b@x>")));
    EXPECT_EQ(found("erste"), std::vector<std::string>{});
}

// The connections kept between searches are closed at the end of the
// process: the index leaves no log or shared-memory file behind.
TEST_F(AppDocumentHostTest, KeptMailConnectionsLeaveNoLogAtTheEndOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto& gs = start();
    AppDocumentHost host(gs);
    const fs::path file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    const auto sideFiles = [&] {
        return fs::exists(file.string() + "-wal") || fs::exists(file.string() + "-shm");
    };
    EXPECT_EXIT(
        {
            {
                mail::MailFtsSqlite index;
                index.upsertBatch({{"<a@x>", "Betreff", "Anna", "INBOX", std::nullopt, std::nullopt, "rechnung"}});
            }
            const bool found = host.searchMail("rechnung", 10).size() == 1;
            const bool keptOpen = sideFiles();
            platform::stopProcessWorkers();
            std::exit(found && keptOpen && !sideFiles() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
