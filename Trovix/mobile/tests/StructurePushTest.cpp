// Pushing a shared folder's structure to the sync server: the debounce, the
// diff and the full push, the 1000-change limit, the repairs of 412 and 404,
// the retries, the first-scan and empty-structure guards, and which change
// markers a push clears.
#include "SharedFoldersFixture.hpp"

#include "UlaTools/FileHelpers.hpp"

#include <chrono>
#include <condition_variable>

namespace {

using StructurePushChange = trovix::indexing::PimFilePresenter_v3::FileChangeType;

// Sorted so that a test does not depend on the order in which the push lists its files. An entry
// without relative_path throws and fails the test.
std::vector<std::string> pushedPaths(const nlohmann::json& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.at("relative_path").get<std::string>());
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

namespace trovix::mobile::testing {

class StructurePushTest : public SharedFoldersFixture {
protected:
    // The index counts requests as structureMethods() does, without the HEADs. After
    // sharedAndPushed(), 0 is its PUT and the test's own pushes start at 1. An index past the end
    // throws.
    nlohmann::json body(std::size_t index) const {
        return nlohmann::json::parse(structureRequests().at(index).decodedBody);
    }
};

TEST_F(StructurePushTest, ChangesWithinTheDebounceGiveOneDiffFiveSecondsAfterTheLast) {
    sharedAndPushed({{"a.txt", "eins"}, {"b.txt", "zwei"}});
    EXPECT_EQ(pushedPaths(body(0).at("files")), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(logged("[Sync] PUT ok (no base hash): 2 files for folder 7"));
    server.answer("PATCH", "/sync/folders/7/structure", uploaded("h2"));

    writeText("c.txt", "drittes");
    report("c.txt", StructurePushChange::modified);
    folders->scheduleSync(root);
    step(3);
    writeText("d.txt", "viertes");
    report("d.txt", StructurePushChange::modified);
    folders->scheduleSync(root);
    // The clock stands at 7.9 s. The first change alone would have been due at 5 s, but the
    // second, scheduled at 3 s, moved the push to 8 s, which the next 0.1 s reaches.
    step(4.9);
    EXPECT_EQ(structureMethods().size(), 1u) << "the debounce starts again with every change";
    step(0.1);
    ASSERT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH"}));
    const auto patch = structureRequests()[1];
    EXPECT_EQ(patch.header("if-match"), "h1");
    EXPECT_EQ(patch.header("x-folder-token"), "tok-7");
    EXPECT_EQ(pushedPaths(body(1).at("added")), (std::vector<std::string>{"c.txt", "d.txt"}));
    EXPECT_TRUE(body(1).at("deleted").empty());
    EXPECT_TRUE(body(1).at("modified").empty());
    EXPECT_EQ(body(1).at("base_hash"), "h1");
    // "drittes" and "viertes" are both 7 bytes long, so the check holds whichever of the two files
    // comes first.
    EXPECT_EQ(body(1).at("added")[0].at("size_bytes"), 7);
    EXPECT_EQ(body(1).at("added")[0].at("content_type"), "application/octet-stream");
    EXPECT_EQ(folders->serverStructureHash("7"), "h2");
    EXPECT_FALSE(folders->pendingWorkSnapshot());
    // The hash is also kept in the settings, keyed by folder id, so it can serve as the base after
    // a restart. The extra parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(platform::SettingsStore::standard().value(Folders::lastServerStructureHashKey),
              (nlohmann::json{{"7", "h2"}}));

    // Removed, and created again under the same path before the push.
    std::filesystem::remove(root / "c.txt");
    report("c.txt", StructurePushChange::removed);
    folders->scheduleSync(root);
    EXPECT_TRUE(folders->pendingWorkSnapshot());
    writeText("c.txt", "neu geschrieben");
    // Moves the date ten seconds on, so the rewritten file differs clearly from the one pushed
    // before, however quickly the test runs.
    ula::setFileModificationDate(root / "c.txt", *ula::fileModificationDate(root / "c.txt") + std::chrono::seconds(10));
    report("c.txt", StructurePushChange::modified);
    folders->scheduleSync(root);
    step(5);
    ASSERT_EQ(structureMethods().size(), 3u);
    // The path had a tombstone and a new file at once. The file wins: it goes out as added, and
    // sending it as deleted too would contradict that.
    EXPECT_EQ(pushedPaths(body(2).at("added")), std::vector<std::string>{"c.txt"});
    EXPECT_TRUE(body(2).at("deleted").empty());
    EXPECT_TRUE(manager->databaseBalancer().allTombstoneItems().empty()) << "the tombstone is purged";
    EXPECT_TRUE(manager->databaseBalancer().allDirtyItems().empty());

    // A removal alone is a deletion.
    std::filesystem::remove(root / "a.txt");
    report("a.txt", StructurePushChange::removed);
    folders->scheduleSync(root);
    step(5);
    ASSERT_EQ(structureMethods().size(), 4u);
    // The braces make a one-element array, not a plain string.
    EXPECT_EQ(body(3).at("deleted"), nlohmann::json{"a.txt"});
    EXPECT_TRUE(body(3).at("added").empty());

    // This folder was never shared. Sixty seconds is far beyond the debounce, so a push that was
    // merely late would show up.
    folders->scheduleSync(home.scratch() / "Elsewhere");
    step(60);
    EXPECT_EQ(structureMethods().size(), 4u) << "an unregistered folder is never pushed";
}

TEST_F(StructurePushTest, MoreThanAThousandChangesGoAsTheFullStructure) {
    std::vector<std::string> files;
    for (int i = 0; i < 1001; ++i) files.push_back("f" + std::to_string(i) + ".txt");
    for (const auto& file : files) writeText(file, "x");
    index();
    // A stored base hash makes a diff possible. Without it the PUT would happen for lack of a
    // base, and the limit would not be tested; the reason in the log line tells the two apart.
    platform::SettingsStore::standard().set(Folders::lastServerStructureHashKey, nlohmann::json{{"7", "h0"}});
    makeFolders();
    share();
    server.answer("PUT", "/sync/folders/7/structure", uploaded("h1"));
    // Both methods are answered, so either choice would succeed and only the recorded method shows
    // which one was taken.
    server.answer("PATCH", "/sync/folders/7/structure", uploaded("h2"));

    folders->executeSync(root);
    ASSERT_EQ(structureMethods(), std::vector<std::string>{"PUT"});
    EXPECT_TRUE(logged("[Sync] PUT ok (diff > 1000): 1001 files for folder 7"));

    // Removes f0.txt to f999.txt. f1000.txt stays, so the structure does not become empty.
    for (int i = 0; i < 1000; ++i) std::filesystem::remove(root / files[i]);
    // Events are handed over in bulk and settled once; report() would settle after each of the
    // 1000.
    for (int i = 0; i < 1000; ++i) manager->folderEvents().handleEvent(root / files[i], StructurePushChange::removed);
    settle();
    folders->executeSync(root);
    ASSERT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH"})) << "exactly 1000 still go as a diff";
    EXPECT_EQ(body(1).at("deleted").size(), 1000u);
    EXPECT_TRUE(logged("[Sync] PATCH ok: added=0 deleted=1000 folder=7"));
}

// The repair must not depend on a readable 412 body. The first case shows the hash cut to eight
// characters in the log, the second a body that is not JSON, which leaves the hash blank but still
// leads to the PUT.
TEST_F(StructurePushTest, APreconditionFailureIsRepairedByAFullPushOnTheServersHash) {
    const struct {
        std::string answer;
        std::string line;
    } cases[] = {
        {R"({"detail":"stale","current_hash":"srv12345678","current_file_count":3})",
         "[Sync] PATCH 412: server at srv12345, falling back to PUT for folder 7"},
        {"not a mismatch record", "[Sync] PATCH 412: server at , falling back to PUT for folder 7"},
    };
    sharedAndPushed({{"a.txt", "eins"}, {"b.txt", "zwei"}});
    int round = 0;
    for (const auto& [answer, line] : cases) {
        SCOPED_TRACE(answer);
        server.script("PATCH", "/sync/folders/7/structure", {{412, {{"Content-Type", "application/json"}}, answer}});
        // Each round gets its own hash, h3 and then h4, so a value left from the round before
        // can't satisfy the check below.
        server.answer("PUT", "/sync/folders/7/structure", uploaded("h" + std::to_string(round + 3)));
        writeText("n" + std::to_string(round) + ".txt", "neu");
        report("n" + std::to_string(round) + ".txt", StructurePushChange::modified);
        folders->executeSync(root);
        EXPECT_TRUE(logged(line));
        const auto methods = structureMethods();
        // One PUT from the setup plus a PATCH and a PUT per round: 3 requests after round 0, 5
        // after round 1.
        ASSERT_EQ(methods.size(), 3u + 2u * round);
        EXPECT_EQ(methods[methods.size() - 2], "PATCH");
        EXPECT_EQ(methods.back(), "PUT");
        // Two files from the setup and one new file per round, so 3 and then 4.
        EXPECT_TRUE(logged("[Sync] PUT ok (412 fallback): " + std::to_string(3 + round) + " files for folder 7"));
        EXPECT_EQ(folders->serverStructureHash("7"), "h" + std::to_string(round + 3));
        ++round;
    }
}

TEST_F(StructurePushTest, NotFoundTwiceGivesUpWithoutARetry) {
    sharedAndPushed({{"a.txt", "eins"}, {"b.txt", "zwei"}});
    server.answer("PATCH", "/sync/folders/7/structure", json({}, 404));
    server.answer("PUT", "/sync/folders/7/structure", json({}, 404));
    writeText("c.txt", "drittes");
    report("c.txt", StructurePushChange::modified);
    folders->executeSync(root);
    EXPECT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH"}));
    // The 404 on the PATCH leads to a full push two seconds later, not at once: nothing at 1.9 s,
    // the PUT at 2.0 s.
    step(1.9);
    EXPECT_EQ(structureMethods().size(), 2u);
    step(0.1);
    EXPECT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH", "PUT"}));
    EXPECT_TRUE(logged("[Sync] Push gave up (non-retryable): Resource not found folder=7"));
    // Two hours is four times the longest retry delay of 1800 s, so a scheduled retry would have
    // fired.
    step(7200);
    EXPECT_EQ(structureMethods().size(), 3u);
    EXPECT_TRUE(folders->pendingWorkSnapshot()) << "the change is still waiting";
}

TEST_F(StructurePushTest, RetryableFailuresBackOffAndRecover) {
    writeText("a.txt", "eins");
    index();
    makeFolders();
    share();
    server.answer("PUT", "/sync/folders/7/structure", json({}, 503));
    folders->executeSync(root);
    // The wait doubles from 60 s up to 960 s. The next doubling would give 1920 s, so it is capped
    // at 1800 s and stays there.
    const double delays[] = {60, 120, 240, 480, 960, 1800, 1800};
    for (std::size_t attempt = 1; attempt <= std::size(delays); ++attempt) {
        const auto delay = delays[attempt - 1];
        const std::string line = "[Sync] Push failed (attempt " + std::to_string(attempt) +
                                 "): Server error (503), retry in " + std::to_string(static_cast<int>(delay)) +
                                 "s for folder 7";
        EXPECT_TRUE(logged(line)) << line;
        // Stops one second short of the retry to show that it does not come early. executeSync()
        // was attempt 1, so the count is still `attempt` here and one more after the next second.
        step(delay - 1);
        EXPECT_EQ(structureMethods().size(), attempt);
        step(1);
        EXPECT_EQ(structureMethods().size(), attempt + 1);
    }

    // Eight pushes have failed by now and the ninth is due in 1800 s. It meets the 429, whose
    // Retry-After of 2 s still gives a wait of 5 s; the tenth succeeds.
    server.script("PUT", "/sync/folders/7/structure",
                  {{429, {{"Retry-After", "2"}}, ""}, uploaded("h1")});
    step(1800);
    const auto tries = structureMethods().size();
    EXPECT_TRUE(logged("[Sync] Push failed (attempt 9): Rate limit exceeded (retry after 2s), retry in 5s for folder 7"));
    step(5);
    EXPECT_EQ(structureMethods().size(), tries + 1);
    EXPECT_TRUE(logged("[Sync] Push recovered for folder 7"));
    EXPECT_TRUE(logged("[Sync] PUT ok (no base hash): 1 files for folder 7"));
}

TEST_F(StructurePushTest, AFullPushWaitsForTheFirstScan) {
    // Indexed in an earlier run, never pushed; this run's first scan waits.
    writeText("a.txt", "eins");
    // A complete first run fills the index, so the second registry has a file to push even before
    // its own scan has run.
    index();
    registry->shutdown();
    std::mutex gateMutex;
    std::condition_variable gateOpen;
    bool open = false;
    // The scan uses the gate's locals by reference. Only EXPECT may stand between here and the
    // opening of the gate: a failed ASSERT would leave the test, and destroy those locals, with
    // the scan still waiting on them.
    registerFolder([&](const std::shared_ptr<indexing::BalancedDataManager>& scanned, const std::set<std::string>& excluded,
              bool cloud, const std::shared_ptr<kelvane::KelvaneApiClient>& client) {
        {
            std::unique_lock lock(gateMutex);
            gateOpen.wait(lock, [&] { return open; });
        }
        // Once the gate is open the real scanner does the work, so the scan ends as it would in
        // normal use.
        indexing::directoryScannerFirstScan(*registry)(scanned, excluded, cloud, client);
    });
    makeFolders();
    share();
    server.answer("PUT", "/sync/folders/7/structure", uploaded("h1"));
    folders->executeSync(root);
    EXPECT_TRUE(structureRequests().empty());
    EXPECT_TRUE(logged("[Sync] PUT (no base hash) wartet auf den Ordner-Scan, folder 7"));

    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateOpen.notify_all();
    // settle() waits for the first scans, so calling it before the gate is open would never
    // return.
    settle();
    // Nothing calls executeSync() again and no manual time passes: the end of the scan starts the
    // held-back push. It may reach the queue slightly later, hence the polling with a drained
    // queue on each try.
    ASSERT_TRUE(testsupport::eventually([&] {
        folders->waitUntilIdle();
        return !structureRequests().empty();
    }));
    EXPECT_EQ(pushedPaths(body(0).at("files")), std::vector<std::string>{"a.txt"});
}

} // namespace trovix::mobile::testing
