// The poller's state and persisted progress: the stored forms it loads (and
// rewrites), the delayed write, the lifecycle's pruning, the sync chain's
// coalescing and the local digest cache.
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileSyncPollerTest : public SyncPollerFixture {
protected:
    // An absent key comes back as JSON null, which differs from a stored empty object, so
    // comparing with json::object() also proves that the key was written.
    json stored(const char* key) { return platform::SettingsStore::standard().value(key).value_or(json()); }
};

// The rewrite saves the maps as loaded, so whatever loading dropped is lost from the store too: in
// the mixed case folder 8 with its text "130" disappears. Without a numeric id nothing is written
// back, and even the unreadable entries "x" and "zz" stay in the store.
TEST_F(FileSyncPollerTest, LoadsEveryStoredFormAndRewritesOnlyTheNumericOne) {
    struct Case {
        const char* name;
        json before; // key -> stored value
        std::map<std::string, std::int64_t> ids;
        std::map<std::string, std::set<std::int64_t>> files;
        json after; // what the store holds once the poller is made
    };
    // nlohmann::json makes an object of a brace list whose elements are all pairs starting with a
    // string, and an array otherwise. So {{"7", "120"}} is an object, while the inner {"1", "2"}
    // is an array of two texts.
    const std::vector<Case> cases{
        {"decimal texts; a bad one drops only its folder",
         {{"FileSyncPoller_lastServerIDs", {{"7", "120"}, {"8", "x"}, {"9", "-3"}}},
          {"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"1", "2", "zz"}}}}},
         {{"7", 120}, {"9", -3}},
         {{"7", {1, 2}}},
         {{"FileSyncPoller_lastServerIDs", {{"7", "120"}, {"8", "x"}, {"9", "-3"}}},
          {"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"1", "2", "zz"}}}}}},
        {"the older numeric form is rewritten at once, the other maps as loaded",
         {{"FileSyncPoller_lastServerIDs", {{"7", 120}}},
          {"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"5"}}}},
          {"FileSyncPoller_sseLastEventIDs", {{"7", "ev-1"}}}},
         {{"7", 120}},
         {{"7", {5}}},
         {{"FileSyncPoller_lastServerIDs", {{"7", "120"}}},
          {"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"5"}}}},
          {"FileSyncPoller_sseLastEventIDs", {{"7", "ev-1"}}}}},
        {"a mix keeps the number, drops the text, and is rewritten",
         {{"FileSyncPoller_lastServerIDs", {{"7", 120}, {"8", "130"}}}},
         {{"7", 120}},
         {},
         {{"FileSyncPoller_lastServerIDs", {{"7", "120"}}},
          {"FileSyncPoller_downloadedFileIDs_v2", json::object()},
          {"FileSyncPoller_sseLastEventIDs", json::object()}}},
        {"one downloaded-ids value that is no array of texts empties the map",
         {{"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"1"}}, {"8", 5}}}},
         {},
         {},
         {{"FileSyncPoller_downloadedFileIDs_v2", {{"7", {"1"}}, {"8", 5}}}}},
        {"the old downloaded-ids array is removed and contributes nothing",
         {{"FileSyncPoller_downloadedFileIDs", {"1", "2"}}},
         {},
         {},
         json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's poller must be gone before the store is prepared for this one.
        poller.reset();
        auto& settings = platform::SettingsStore::standard();
        // The store is shared by all cases, so a key that this case does not set has to be removed
        // or the last case's value would be loaded.
        for (const char* key : {FileSyncPoller::persistenceKey, FileSyncPoller::downloadedFileIDsKey,
                                FileSyncPoller::legacyDownloadedFileIDsKey, FileSyncPoller::sseLastEventIDsKey})
            settings.remove(key);
        for (const auto& [key, value] : c.before.items()) settings.set(key, value);
        auto& loaded = makePoller();
        EXPECT_EQ(loaded.lastServerIDs(), c.ids);
        EXPECT_EQ(loaded.downloadedFileIDs(), c.files);
        json now = json::object();
        // Only keys that exist are copied. A map rewritten as {} therefore differs from one never
        // written, which is how the mixed case shows that all three maps are saved together.
        for (const char* key : {FileSyncPoller::persistenceKey, FileSyncPoller::downloadedFileIDsKey,
                                FileSyncPoller::legacyDownloadedFileIDsKey, FileSyncPoller::sseLastEventIDsKey})
            if (auto value = settings.value(key)) now[key] = *value;
        EXPECT_EQ(now, c.after);
    }
}

TEST_F(FileSyncPollerTest, BurstOfDirtyMarksIsOneWriteTwoSecondsAfterTheFirst) {
    auto& p = makePoller();
    for (int i = 0; i < 100; ++i) {
        p.markPersistDirty();
        time.advance(0.019);
    }
    EXPECT_EQ(counter("sync.persist.flush"), 0);
    // The loop ends 1.9 s after the first mark, so this step stops at 1.999 s and the next one
    // reaches 2 s. The last mark came at 1.881 s; if each mark restarted the delay, the write
    // would come only at 3.881 s.
    time.advance(2.0 - 100 * 0.019 - 0.001);
    EXPECT_EQ(counter("sync.persist.flush"), 0);
    time.advance(0.001);
    EXPECT_EQ(counter("sync.persist.flush"), 1);
    // The 99 later marks must not have queued writes of their own.
    time.advance(10);
    EXPECT_EQ(counter("sync.persist.flush"), 1);
}

TEST_F(FileSyncPollerTest, FlushDuringTheWaitWritesAtOnceAndTheTimerWritesNothingMore) {
    auto& p = makePoller();
    p.flushPersistedState();
    EXPECT_EQ(counter("sync.persist.flush"), 0) << "nothing dirty, nothing written";
    p.markPersistDirty();
    time.advance(1);
    p.flushPersistedState();
    EXPECT_EQ(counter("sync.persist.flush"), 1);
    EXPECT_EQ(stored(FileSyncPoller::persistenceKey), json::object());
    // The mark's own delay would end at 2 s; by 6 s it has passed without a second write, because
    // the flush already saved that change.
    time.advance(5);
    EXPECT_EQ(counter("sync.persist.flush"), 1);
}

TEST_F(FileSyncPollerTest, EmptyMapsAreStoredAsEmptyObjectsAndReloadAsNothing) {
    // Nothing was marked dirty here, so persistNow writes regardless of the mark, unlike
    // flushPersistedState.
    makePoller().persistNow();
    EXPECT_EQ(stored(FileSyncPoller::downloadedFileIDsKey), json::object());
    EXPECT_EQ(stored(FileSyncPoller::sseLastEventIDsKey), json::object());
    makePoller();
    EXPECT_TRUE(logged("FileSyncPoller loaded: serverIDs=[], downloadedFiles=0 across 0 folders, sseLastEventIDs=0"));
}

TEST_F(FileSyncPollerTest, StartPollingDropsProgressOfUnlistedFoldersAndKeepsTheSignOfAnId) {
    auto& settings = platform::SettingsStore::standard();
    // "+8" reads as the number 8 but is a different folder key from "8"; pruning and storing must
    // keep the text as it stands. Folder 9 is not in the list passed below, so both its id and its
    // event id have to go.
    settings.set(FileSyncPoller::persistenceKey, json{{"7", "10"}, {"+8", "20"}, {"9", "30"}});
    settings.set(FileSyncPoller::sseLastEventIDsKey, json{{"9", "e"}});
    auto& p = makePoller();
    const FileSyncPoller::Item plus{root, "+8", "t"}, lettered{root, "8a", "t"};
    p.startPolling({item, plus, lettered});
    EXPECT_EQ(p.lastServerIDs(), (std::map<std::string, std::int64_t>{{"+8", 20}, {"7", 10}}));
    // The clock has not moved since startPolling, so the pruned maps are stored at once and not
    // after the two-second delay.
    EXPECT_EQ(stored(FileSyncPoller::persistenceKey), (json{{"+8", "20"}, {"7", "10"}}));
    EXPECT_EQ(stored(FileSyncPoller::sseLastEventIDsKey), json::object());
    driveUntil([&] { return loggedStartingWith("[PollLoop] started") == 1; });
    EXPECT_TRUE(logged("[PollLoop] started with 3 folders: 7, +8, 8a"));
    EXPECT_TRUE(p.isPolling());
    // An empty list is valid: it still starts a loop, and it prunes every folder's progress.
    p.startPolling({});
    EXPECT_TRUE(p.lastServerIDs().empty());
    EXPECT_EQ(stored(FileSyncPoller::persistenceKey), json::object());
    driveUntil([&] { return logged("[PollLoop] started with 0 folders: "); });
    p.stopPolling();
    EXPECT_FALSE(p.isPolling());
    settle();
    // "8a" is counted among the started folders, yet no request may carry it.
    for (const auto& line : server.requestLines()) EXPECT_EQ(line.find("/8a/"), std::string::npos) << line;
}

TEST_F(FileSyncPollerTest, PollLoopVisitsEachFolderInTurnEvery300Seconds) {
    auto& p = makePoller();
    p.startPolling({item});
    driveUntil([&] { return loggedStartingWith("[PollFolder] folder=7 ") == 1; });
    const auto first = time.clock.now();
    // The loop's catch-up after the first poll, and the one-shot catch-up of
    // startPolling on a thread of its own; neither waits on the clock, so the
    // second cycle cannot have begun while they are awaited.
    ASSERT_TRUE(testsupport::eventually([&] { return loggedStartingWith("[Catch-up] ERROR folder=7") == 2; }));
    EXPECT_EQ(time.clock.now(), first);
    // The clock moves only from here on, so the difference checked next is exactly the pause
    // between two visits.
    driveUntil([&] { return loggedStartingWith("[PollFolder] folder=7 ") == 2; });
    EXPECT_EQ(time.clock.now() - first, platform::seconds(FileSyncPoller::pollingInterval));
    std::vector<std::string> cycle;
    // rfind with position 0 matches only at the start of a line. Lines that match no step, such as
    // those of the catch-ups, are skipped, so they may fall anywhere between the steps.
    for (const auto& line : log())
        for (const char* step : {"structure sync", "[PollFolder] folder=", "[FileRequests]", "[ContentCache] Slot acquired"})
            if (line.rfind(step, 0) == 0) cycle.push_back(step);
    // Taking begin() + 5 of a shorter vector would be undefined, hence the assertion first. The
    // fifth step is the start of the second cycle.
    ASSERT_GE(cycle.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(cycle.begin(), cycle.begin() + 5),
              (std::vector<std::string>{"structure sync", "[PollFolder] folder=", "[FileRequests]",
                                        "[ContentCache] Slot acquired", "structure sync"}));
    p.stopPolling();
    settle();
}

TEST_F(FileSyncPollerTest, ChainsAskedForWhileOneRunsFoldIntoOneRerun) {
    auto& p = makePoller();
    auto first = std::async(std::launch::async, [&] { p.runSyncChain(item); });
    // The chain's steps fail on the stand-in's 404s; it then pauses 3 s.
    testsupport::waitUntil([&] { return time.scheduler.pending() == 1; });
    // The first chain sits in its pause while the clock stands still, so these calls overlap it
    // for certain. They return without running a chain, otherwise this thread would block on a
    // pause that nobody ends.
    for (int i = 0; i < 3; ++i) p.runSyncChain(item);
    EXPECT_EQ(counter("sync.chain.coalesced"), 3);
    // Folding is per folder: a chain for folder 8 runs although one for folder 7 is under way.
    const FileSyncPoller::Item other{root, "8", "t"};
    auto second = std::async(std::launch::async, [&] { p.runSyncChain(other); });
    // Both chains wait on the test clock, so it has to be driven until they finish; a zero wait
    // only asks whether a future is ready. Folder 7 runs once and then once more for its three
    // folded calls.
    driveUntil([&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_EQ(loggedStartingWith("SSE-triggered poll completed in "), 3u) << "two runs for 7, one for 8";
    EXPECT_EQ(requestsTo("GET /sync/folders/7/changes?since=0&limit=500"), 2u);
    EXPECT_EQ(requestsTo("GET /sync/folders/8/changes?since=0&limit=500"), 1u);
}

TEST_F(FileSyncPollerTest, LocalDigestIsCachedByModificationTimeAndSize) {
    auto& p = makePoller();
    writeFile("a.pdf", "first");
    const auto path = root / "a.pdf";
    const auto firstHash = p.localSHA256(path);
    EXPECT_EQ(firstHash, testsupport::sha256Hex("first"));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    writeFile("a.pdf", "other"); // same size; the old time is put back
    // utimensat takes the access time first and the modification time second. "first" and "other"
    // are both five bytes, so with the old time back only the content differs, and a repeated
    // digest can only come from the cache.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(p.localSHA256(path), firstHash) << "an unchanged stamp is not read again";
    writeFile("a.pdf", "longer");
    EXPECT_EQ(p.localSHA256(path), testsupport::sha256Hex("longer"));
    EXPECT_EQ(p.localSHA256(root / "missing.pdf"), std::nullopt);
    fs::create_symlink(path, root / "link.pdf");
    EXPECT_EQ(p.localSHA256(root / "link.pdf"), std::nullopt) << "a link is not followed";
}

// Overwriting a.pdf with its old size and time makes the cache visible: the digest of "first"
// means its entry is still there, that of "other" means the file was read again.
TEST_F(FileSyncPollerTest, TheDigestCacheIsEmptiedOnceItHoldsMoreThan4096Files) {
    auto& p = makePoller();
    writeFile("a.pdf", "first");
    const auto path = root / "a.pdf";
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto cached = p.localSHA256(path);
    writeFile("a.pdf", "other");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    for (int i = 0; i < 4096; ++i) {
        writeFile("many/" + std::to_string(i), "x");
        // Each file must yield a digest to count as an entry; together with a.pdf that makes 4096
        // + 1 = 4097.
        ASSERT_TRUE(p.localSHA256(root / "many" / std::to_string(i)));
    }
    EXPECT_EQ(p.localSHA256(path), cached) << "4097 entries: still kept";
    // At 4097 entries the bound is already exceeded, but only the digest of a further new file
    // empties the cache; looking up a.pdf above was a hit and left it alone.
    writeFile("one-more", "y");
    ASSERT_TRUE(p.localSHA256(root / "one-more"));
    EXPECT_EQ(p.localSHA256(path), testsupport::sha256Hex("other")) << "emptied, so read again";
}

} // namespace
} // namespace trovix::mobile::testing
