// Reads that must stay inside the folders the user chose, over the real
// server on 127.0.0.1 and real links on disk: an indexed file, or a folder
// on its path, swapped for a link after indexing is read through nothing
// (text, thumbnail, export, download answer 404); a registered folder that
// another folder or a link took the place of, before or after indexing, is
// neither scanned nor searched nor served, and the window is told; a file
// swapped for a link after the walk saw it, before its processing, is read
// through nothing and leaves the index.
#include "IndexedFoldersServer.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

// Written only to files outside the chosen folder, so finding it in an answer or in the index
// means that a link was followed.
constexpr const char* secret = "Geheimschluessel";

// Sets up one chosen folder, `belege`, and a second folder beside it, `outside`, that was never
// chosen. Tests swap parts of `belege`, or the whole of it, and then ask the index and the server
// what they still give out.
class ContainedReadsEndpointsTest : public ::testing::Test {
protected:
    ContainedReadsEndpointsTest() {
        testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
        testing::writeText(belege / "Unter" / "c.txt", "Kaffeemaschine Unterordner");
        testsupport::writeTextPdf(belege / "b.pdf", {"Kaffeemaschine Rechnung"});
        // Same names as in `belege`, so a link put in a document's place leads to a file that
        // exists and can be read. `id_test` has no counterpart there: its path could enter the
        // index only by walking the wrong folder.
        testing::writeText(outside / "a.txt", std::string(secret) + " a");
        testing::writeText(outside / "c.txt", std::string(secret) + " c");
        testing::writeText(outside / "id_test", std::string(secret) + " id");
        testsupport::writeTextPdf(outside / "b.pdf", {std::string(secret) + " pdf"});
        // Switched on so that refused downloads and uploads can be put down to the folder, not to
        // this setting.
        engine.settings.set(SettingsKeys::apiFileTransferEnabledKey, true);
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(belege)); // the user chose it
        engine.showInSidebar({belege});
    }

    testsupport::RawHttpResponse get(const std::string& target) const { return api.exchange("GET", target); }
    // The document id is the index item's combined hash in decimal. The item must still be in the
    // index, so take the id before a step that may remove it. The "0" only avoids dereferencing an
    // empty result after the failed expectation.
    std::string idOf(const std::string& name) const {
        const auto item = engine.registry->managerForKey(belege.string())->itemForUrl((belege / name).string());
        EXPECT_TRUE(item) << name;
        return item ? std::to_string(item->combinedHash()) : "0";
    }
    // Expects a 200, so it doesn't suit a replaced folder, whose search is answered with 409.
    Json search(const std::string& words) const {
        const auto response =
            api.exchange("POST", "/api/v1/search", Json{{"query", words}, {"folders", {belege.string()}}}.dump());
        EXPECT_EQ(response.status, 200) << response.body;
        return Json::parse(response.body);
    }
    static std::string message(const testsupport::RawHttpResponse& response) {
        return Json::parse(response.body)["error"]["message"];
    }

    // Comes first: the paths are built from `engine.home`, and `api` refers to the engine and must
    // be destroyed before it.
    testing::IndexedFolders engine;
    fs::path belege = engine.home.home() / "Belege";
    fs::path outside = engine.home.home() / ".ssh";
    testing::IndexedFoldersServer api{engine};
};

TEST_F(ContainedReadsEndpointsTest, anIndexedFileOrFolderSwappedForALinkIsReadThroughNothing) {
    engine.index(belege);
    struct Case {
        std::string name;
        std::function<void()> swap;
    };
    const auto swapFile = [&](const std::string& name) {
        // The name has to be free, as `create_symlink` fails on an existing path.
        fs::remove(belege / name);
        fs::create_symlink(outside / name, belege / name);
    };
    const std::vector<Case> cases{
        {"a.txt", [&] { swapFile("a.txt"); }},
        {"b.pdf", [&] { swapFile("b.pdf"); }},
        {"Unter/c.txt",
         [&] {
             fs::remove_all(belege / "Unter");
             // Here `c.txt` itself is an ordinary file and only its parent is a link, so checking
             // the last part of the path alone would miss it.
             fs::create_directory_symlink(outside, belege / "Unter");
         }},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) ids.push_back(idOf(c.name));
    // Proves that the documents were readable before the swap, so the later 404s come from the
    // links.
    for (const auto& id : ids) ASSERT_EQ(get("/api/v1/documents/" + id + "/text").status, 200);
    // No rescan follows, so the index still lists the documents and the refusal has to come at
    // reading time.
    for (const auto& c : cases) c.swap();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Names the path inside the search folder, not where the link leads.
        const std::string refusal = "The indexed file cannot be read at " + (belege / cases[i].name).string() +
                                    ": it lies outside its search folder";
        for (const char* route : {"/text", "/thumbnail", "/file"}) {
            const auto response = get("/api/v1/documents/" + ids[i] + route);
            EXPECT_EQ(response.status, 404) << route << ": " << response.body.substr(0, 200);
            EXPECT_EQ(message(response), refusal) << route;
        }
        const auto metadata = get("/api/v1/documents/" + ids[i]);
        // The index entry still exists, so its metadata is served; only the size, which would have
        // to come from disk, is left out.
        ASSERT_EQ(metadata.status, 200) << metadata.body;
        EXPECT_FALSE(Json::parse(metadata.body).contains("file_size")) << "not the size of what the link leads to";
        const auto exported = api.exchange("POST", "/api/v1/export", Json{{"document_ids", {ids[i]}}}.dump());
        // One unreadable document doesn't fail the export: it is listed under `skipped`, with the
        // same reason as a missing one.
        ASSERT_EQ(exported.status, 200) << exported.body;
        EXPECT_EQ(Json::parse(exported.body)["skipped"], (Json::array({{{"id", ids[i]}, {"reason", "not_found"}}})));
        EXPECT_EQ(exported.body.find(secret), std::string::npos);
    }
}

/// Keeps every lane of `tasks` busy until it goes: the documents a walk
/// registers meanwhile wait for their jobs.
class HeldLanes {
public:
    // Fills each of the three lanes to its limit and returns only once the holders are running.
    // With limits of, say, 4, 2 and 1, it waits for 7. Returning earlier could let a document's
    // job take a slot that a holder hasn't reached yet.
    explicit HeldLanes(storage::TaskManager& tasks) {
        std::int64_t holders = 0;
        for (const auto lane : {storage::TaskLane::text, storage::TaskLane::layout, storage::TaskLane::recognition})
            for (std::int64_t i = 0; i < tasks.maxConcurrentTasks(lane); ++i, ++holders)
                tasks.addTask(lane, [this, released = released] {
                    {
                        std::lock_guard lock(mutex);
                        ++holding;
                    }
                    started.notify_all();
                    released.wait();
                });
        std::unique_lock lock(mutex);
        // The condition is checked under the lock before sleeping, so holders that started earlier
        // aren't missed and stray wake-ups do no harm.
        started.wait(lock, [&] { return holding == holders; });
    }
    // One `set_value` wakes all the holders, since their futures share one state.
    ~HeldLanes() { releasing.set_value(); }

private:
    std::mutex mutex;
    std::condition_variable started;
    std::int64_t holding = 0; // guarded by mutex
    // Must be declared before `released`, which is made from its future.
    std::promise<void> releasing;
    std::shared_future<void> released = releasing.get_future().share();
};

TEST_F(ContainedReadsEndpointsTest, aFileSwappedForALinkAfterTheWalkIsNeitherIndexedNorServed) {
    // The word exists only as pixels, so this document covers the path where text has to be
    // recognised in a picture.
    testsupport::writeTextPng(belege / "e.png", "Kaffeemaschine", 640, 240, 40);
    testsupport::writeTextPng(outside / "e.png", secret, 640, 240, 40);
    // What takes the place of each document once the walk has seen it as a file.
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"a.txt",
         [&] {
             fs::remove(belege / "a.txt");
             fs::create_symlink(outside / "a.txt", belege / "a.txt");
         }},
        {"b.pdf",
         [&] {
             fs::remove(belege / "b.pdf");
             fs::create_symlink(outside / "b.pdf", belege / "b.pdf");
         }},
        {"e.png",
         [&] {
             fs::remove(belege / "e.png");
             fs::create_symlink(outside / "e.png", belege / "e.png");
         }},
        {"Unter/c.txt",
         [&] {
             fs::remove_all(belege / "Unter");
             fs::create_directory_symlink(outside, belege / "Unter");
         }},
    };
    {
        // The block fixes the order: lanes blocked, walk finished, files swapped, and only then,
        // at the closing brace, are the waiting jobs let go. They therefore meet links where the
        // walk had seen files.
        HeldLanes held(*engine.registry->taskManager());
        engine.registry->addBalancedDataManager(belege, indexing::RootFolderTypes::searchableFolder, nullptr);
        // Waits for the walk but not for the documents' jobs, which can't run while the lanes are
        // held.
        engine.registry->waitForFirstScans();
        for (const auto& [name, swap] : cases) swap();
    }
    // Belongs after the block, because the jobs it waits for can't finish before the lanes are
    // free.
    engine.settle();

    const auto manager = engine.registry->managerForKey(belege.string());
    for (const auto& [name, swap] : cases)
        EXPECT_EQ(manager->itemForUrl((belege / name).string()), std::nullopt) << name << " left the index";
    EXPECT_EQ(search(secret)["total_count"], 0);
    // The four documents each held this word before the swap, so a single hit would mean that one
    // was processed after all.
    EXPECT_EQ(search("Kaffeemaschine")["total_count"], 0) << "nothing of it is in the index";
}

TEST_F(ContainedReadsEndpointsTest, aRegisteredFolderReplacedBeforeOrAfterIndexingIsNeitherScannedNorServed) {
    // What takes the folder's place once the chosen one was moved aside.
    struct Replacement {
        const char* name;
        // `moved` is where the chosen folder lies now; only the last replacement needs it.
        std::function<void(const fs::path& moved)> takePlace;
    };
    const std::vector<Replacement> replacements{
        {"a link elsewhere", [&](const fs::path&) { fs::create_directory_symlink(outside, belege); }},
        {"another folder", [&](const fs::path&) {
             // A real directory with a real file, so looking for links isn't enough to notice the
             // exchange. The third replacement is the reverse: the link leads to the very folder
             // that was chosen and is refused all the same.
             fs::create_directories(belege);
             fs::copy(outside / "a.txt", belege / "a.txt");
         }},
        {"a link to the moved folder", [&](const fs::path& moved) { fs::create_directory_symlink(moved, belege); }},
    };
    // Six runs: three replacements, each met by the first indexing and by a later rescan.
    for (const bool afterIndexing : {false, true}) {
        for (const auto& replacement : replacements) {
            SCOPED_TRACE(std::string(replacement.name) + (afterIndexing ? ", after indexing" : ", before indexing"));
            std::vector<fs::path> told;
            indexing::CoreManagerDataListener listener;
            listener.rootFolderReplaced = [&](const fs::path& url) { told.push_back(url); };
            engine.registry->setListener(std::move(listener));
            std::string id;
            if (afterIndexing) {
                engine.index(belege);
                // Taken while `a.txt` is still indexed; further down the id is used to show that
                // it is no longer served.
                id = idOf("a.txt");
            }
            const fs::path moved = engine.home.home() / "Belege.alt";
            fs::rename(belege, moved);
            replacement.takePlace(moved);
            // The first walk already finds the replacement in the folder's place.
            if (!afterIndexing) engine.index(belege);
            const auto manager = engine.registry->managerForKey(belege.string());

            if (afterIndexing) {
                // Indexing is over in this case, so a rescan has to be asked for to make a walk
                // meet the replacement.
                engine.rescans->request(manager);
                engine.rescans->waitUntilIdle();
                engine.settle();
            }
            EXPECT_EQ(manager->itemForUrl((belege / "id_test").string()), std::nullopt) << "nothing of it was indexed";
            const std::string refusal =
                "The folder " + belege.string() +
                " is no longer the folder chosen in Trovix: another folder or a link has taken its place. "
                "Nothing in it is read or written until the folder is chosen again in the app.";
            // A search of it alone says that it can't be searched, never "no hits".
            for (const char* words : {secret, "Kaffeemaschine"}) {
                // Sent directly rather than through `search`, which expects a 200.
                const auto searched = api.exchange("POST", "/api/v1/search",
                                                   Json{{"query", words}, {"folders", {belege.string()}}}.dump());
                EXPECT_EQ(searched.status, 409) << words << ": " << searched.body;
                EXPECT_EQ(message(searched), refusal) << words;
            }
            const std::string folderId = testing::folderIdOf(belege);
            const auto contents = get("/api/v1/folders/" + folderId + "/contents");
            EXPECT_EQ(contents.status, 409) << contents.body;
            EXPECT_EQ(message(contents), refusal);
            EXPECT_EQ(api.exchange("POST", "/api/v1/folders/" + folderId + "/rescan").status, 409);
            EXPECT_EQ(api.exchange("POST", "/api/v1/documents/upload?folder_id=" + folderId + "&filename=n.txt",
                                   "x")
                          .status,
                      409);
            // With the link elsewhere in place, an accepted upload would have landed here.
            EXPECT_FALSE(fs::exists(outside / "n.txt"));
            if (afterIndexing) {
                // The empty route is the metadata. It is 404 too, unlike for a single swapped
                // file, whose metadata stays available.
                for (const char* route : {"/text", "/file", "/thumbnail", ""})
                    EXPECT_EQ(get("/api/v1/documents/" + id + route).status, 404) << route;
            }
            // The next start offers it as a folder to choose again.
            EXPECT_TRUE(SecurityBookmarks().allBookmarkedUrls().empty());

            // Runs what is queued for the main executor, so a notice still waiting there is
            // counted before the comparison. Search, listing, rescan and upload all met the
            // replaced folder, yet one notice is expected.
            platform::drainMainExecutor();
            EXPECT_EQ(told, std::vector<fs::path>{belege}) << "the window is told once";

            // The listener refers to this run's `told`, so it is taken off before that goes out of
            // scope.
            engine.registry->setListener({});
            engine.registry->removeBalancedDataManager(belege);
            // On a link this removes just the link, not what it leads to, so `outside` and the
            // moved folder survive for the next run.
            fs::remove_all(belege);
            fs::rename(moved, belege);
            // The list of bookmarks was empty after the replacement, so the restored folder has to
            // be chosen again. The next run can't start without it, hence ASSERT.
            ASSERT_TRUE(SecurityBookmarks().saveBookmark(belege));
        }
    }
}

} // namespace
} // namespace trovix::api
