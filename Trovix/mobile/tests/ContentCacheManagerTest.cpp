// Content-cache sessions against the stand-in sync server on the manual
// clock: a plan of five files with every kind of outcome, the cooldown, a
// busy slot, a missing session id, a second start, a pause, the heartbeat,
// removed folders and plan paths that climb out of the shared folder.
#include "Trovix/mobile/ContentCacheManager.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace trovix::mobile {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::StandInResponse;

// Fixture for sessions that block their caller: startCacheUpload runs on a second thread while the
// test thread moves the manual clock through its sleeps. The log callback is called from both
// threads, hence the mutex around lines.
class ContentCacheManagerTest : public ::testing::Test {
protected:
    // The member initializers have run by now, so root is already a path under home's scratch
    // directory; only the directory itself is still to be made.
    ContentCacheManagerTest() { fs::create_directories(root); }

    /// Writes `name` in the shared folder and returns its plan entry.
    json planned(const std::string& name, std::int64_t fileId, const std::string& bytes,
                 std::optional<std::string> hash = std::nullopt) {
        // Without a hash argument the entry carries the true SHA-256 of the bytes. Passing another
        // one plays a file that changed after the plan was made.
        const fs::path file = root / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return json{{"relative_path", name},
                    {"file_id", fileId},
                    {"size_bytes", bytes.size()},
                    {"sha256", hash.value_or(testsupport::sha256Hex(bytes))}};
    }
    // The totals are independent of the files listed: the 500 and 64 bytes that the log lines
    // quote come from here, not from adding up sizes.
    void setPlan(const json& files, std::int64_t total = 500) {
        server.setCachePlan({{"files_to_cache", files},
                             {"total_bytes", total},
                             {"already_cached_bytes", 64},
                             {"quota_bytes", 1 << 20}});
    }

    /// Runs a session on its own thread, stepping the manual clock through
    /// every wait it makes, until it returns.
    void runSession(const std::string& folderId = "7") {
        // Capturing by reference holds because driveUntilDone does not return before the session
        // has ended, so folderId outlives the thread's use of it.
        auto session = std::async(std::launch::async, [&] { manager.startCacheUpload(folderId, "token-7", root); });
        driveUntilDone(session);
    }
    void driveUntilDone(std::future<void>& session) {
        // Polls with a zero timeout, since a real wait would stall the clock that the session
        // sleeps on. With a timer pending the clock jumps straight to its deadline; with none, the
        // session is busy with real requests and the loop just yields.
        while (session.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // The deadline may already lie behind the clock, and max keeps the step from going
            // negative.
            if (const auto next = time.scheduler.nextDeadline())
                time.scheduler.advance(std::max(platform::Duration::zero(), *next - time.clock.now()));
            else
                std::this_thread::yield();
        }
        // Rethrows on the test thread whatever the session threw; otherwise a failed session would
        // pass unnoticed.
        session.get();
    }
    // Empties the log as it reads it, so a test that runs several sessions sees only the lines
    // since its last call.
    std::vector<std::string> takeLog() {
        std::lock_guard lock(logMutex);
        return std::exchange(lines, {});
    }

    // Members are built in this order and destroyed in reverse. root needs home, and the manager's
    // callbacks reach server, logMutex and lines, so the manager comes last and goes first.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSyncServer server;
    const fs::path root = home.scratch() / "Shared";
    std::mutex logMutex;
    std::vector<std::string> lines;
    ContentCacheManager manager{[this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
                                [this](const std::string& line) {
                                    std::lock_guard lock(logMutex);
                                    lines.push_back(line);
                                }};
};

// One session meets five outcomes in plan order: success, a local change, a 404 that passes on
// retry, a deleted file, and a lost slot that ends the session but still releases it.
TEST_F(ContentCacheManagerTest, SessionHandlesEveryUploadOutcome) {
    // Sixty-four times "f" is not the hash of "changed", so b.pdf is skipped before any PUT.
    setPlan(json::array({planned("a.pdf", 1, "current"), planned("sub/b.pdf", 2, "changed", std::string(64, 'f')),
                         planned("c.pdf", 3, "late"), planned("d.pdf", 4, "deleted"), planned("e.pdf", 5, "lost")}));
    // A single scripted answer: the first PUT of file 3 gets the 404, and the retry gets the
    // server's normal success.
    server.script("PUT", "/sync/folders/7/files/3/content?upload_reason=cache", {StandInResponse{404, {}, ""}});
    server.script("PUT", "/sync/folders/7/files/4/content?upload_reason=cache", {StandInResponse{410, {}, ""}});
    // After the 410 for file 4 the manager probes the structure. A 200 here means that only the
    // file is gone, so the session goes on and the folder is not marked as removed.
    server.script("HEAD", "/sync/folders/7/structure", {StandInResponse{200, {{"ETag", "\"h\""}}, ""}});
    server.script("PUT", "/sync/folders/7/files/5/content?upload_reason=cache", {StandInResponse{409, {}, ""}});
    const auto start = time.clock.now();
    runSession();

    // The first number in "Cached 2/5" counts successes, not plan positions: c.pdf is third in the
    // plan but second to succeed.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "[ContentCache] Slot acquired for folder 7, session=session-1",
                             "[ContentCache] Plan: 5/5 files (500 bytes) for folder 7",
                             "[ContentCache] Cached 1/5: a.pdf",
                             "[ContentCache] SHA256 changed for sub/b.pdf, skipping (will be in next plan)",
                             "[ContentCache] c.pdf not projected yet, retrying in 1.5s",
                             "[ContentCache] Cached 2/5: c.pdf",
                             "[ContentCache] d.pdf deleted on server (410), skipping",
                             "[ContentCache] Slot lost (409), stopping",
                             "[ContentCache] Done. Uploaded 2 files for folder 7",
                         }));
    // File 2 has no request at all, file 3 has two, and the release comes even though the slot was
    // reported lost.
    EXPECT_EQ(server.requestLines(), (std::vector<std::string>{
                                         "POST /sync/folders/7/cache/acquire",
                                         "POST /sync/folders/7/cache/plan",
                                         "PUT /sync/folders/7/files/1/content?upload_reason=cache",
                                         "PUT /sync/folders/7/files/3/content?upload_reason=cache",
                                         "PUT /sync/folders/7/files/3/content?upload_reason=cache",
                                         "PUT /sync/folders/7/files/4/content?upload_reason=cache",
                                         "HEAD /sync/folders/7/structure",
                                         "PUT /sync/folders/7/files/5/content?upload_reason=cache",
                                         "POST /sync/folders/7/cache/release",
                                     }));
    const auto requests = server.requests();
    EXPECT_EQ(json::parse(requests.front().body)["device_id"], manager.deviceId());
    EXPECT_EQ(json::parse(requests.back().body), (json{{"session_id", "session-1"}}));
    // Index 2 is the first PUT, after acquire and plan.
    EXPECT_EQ(requests[2].parts.at(0).bytes, "current");
    // One second after a.pdf, 1.5 before the retry of c.pdf and one after it make 3.5 s. The
    // skipped, deleted and refused files add no wait.
    EXPECT_EQ(time.clock.now() - start, platform::seconds(1 + 1.5 + 1)); // two successes and the retry
    EXPECT_FALSE(manager.isUploading());
    EXPECT_FALSE(manager.activeSessionId());
    EXPECT_FALSE(manager.isFolderRemoved("7"));
    // The temporary directory must be empty after failed uploads as well as successful ones.
    EXPECT_TRUE(fs::is_empty(platform::paths::privateTempDir()));
}

// The cooldown is tested at its edges. Time moves only through the explicit advance and the
// one-second sleep after each upload, so the age of every upload is known exactly.
TEST_F(ContentCacheManagerTest, RecentUploadsWaitOutTheCooldown) {
    const auto a = planned("a.pdf", 1, "aaa");
    const auto b = planned("b.pdf", 2, "bbb");
    setPlan(json::array({a, b}));
    runSession(); // a uploaded at t, b at t + 1, the session ends at t + 2
    takeLog();

    // The same plan again: both cooling down; the session is released without "Done".
    time.advance(1797);
    // At t + 1799 a.pdf is 1799 s old and b.pdf 1798 s, both short of 1800. The session costs
    // three requests, acquire, plan and release, and no time passes.
    const auto before = server.requests().size();
    runSession();
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{
                  "[ContentCache] Slot acquired for folder 7, session=session-1",
                  "[ContentCache] Cooldown filtered 2 files (recently uploaded, server must have evicted them)",
                  "[ContentCache] All planned files are still in cooldown, deferring upload cycle",
              }));
    EXPECT_EQ(server.requestLines().back(), "POST /sync/folders/7/cache/release");
    EXPECT_EQ(server.requests().size(), before + 3);

    // An empty plan hash stays in cooldown; another hash goes again.
    auto emptyHash = a;
    emptyHash["sha256"] = "";
    auto otherHash = b;
    otherHash["sha256"] = testsupport::sha256Hex("bbb!");
    // The disk content has to change along with the plan hash, or the check before the upload
    // would skip b.pdf as changed.
    std::ofstream(root / "b.pdf") << "bbb!";
    setPlan(json::array({emptyHash, otherHash}));
    runSession();
    auto log = takeLog();
    EXPECT_EQ(log[1], "[ContentCache] Cooldown filtered 1 files (recently uploaded, server must have evicted them)");
    EXPECT_EQ(log[2], "[ContentCache] Plan: 1/2 files (500 bytes) for folder 7");
    // The total is the number of files left after the cooldown filter, so 1/1 and not 1/2.
    EXPECT_EQ(log[3], "[ContentCache] Cached 1/1: b.pdf");

    // Exactly 1800 s after its upload (the last upload's second passed) a file is planned again.
    setPlan(json::array({a}));
    // The clock stood at t + 1799, and the sleep after b.pdf's second upload brought it to t +
    // 1800. a.pdf is now exactly 1800 s old, so the limit itself no longer counts as cooling down.
    runSession();
    log = takeLog();
    EXPECT_EQ(log[1], "[ContentCache] Plan: 1/1 files (500 bytes) for folder 7");
}

// Sessions that stop early must release the slot exactly when they got one. The second half shows
// that a 410 for the plan, unlike one for a file, marks the whole folder as removed.
TEST_F(ContentCacheManagerTest, SessionsThatEndBeforeUploading) {
    struct Case {
        const char* name;
        std::vector<StandInResponse> acquire;
        std::vector<std::string> log;
        bool released;
    };
    // In the last case the empty acquire list leaves the server to its normal answer, which grants
    // session-1; the other cases never get as far as the plan.
    const Case cases[] = {
        {"busy without a wait",
         {{200, {}, R"({"status":"busy"})"}},
         {"[ContentCache] Slot busy for folder 7, retry after 30s"},
         false},
        {"busy with a wait",
         {{200, {}, R"({"status":"busy","retry_after_seconds":12})"}},
         {"[ContentCache] Slot busy for folder 7, retry after 12s"},
         false},
        {"no session id",
         {{200, {}, R"({"status":"granted"})"}},
         {"[ContentCache] No session_id in acquire response"},
         false},
        {"acquire refused", {{403, {}, ""}}, {"[ContentCache] Error: Access denied"}, false},
        {"empty plan",
         {},
         {"[ContentCache] Slot acquired for folder 7, session=session-1",
          "[ContentCache] Nothing to cache for folder 7 (64 bytes already cached)"},
         true},
    };
    setPlan(json::array());
    for (const auto& c : cases) {
        server.script("POST", "/sync/folders/7/cache/acquire", c.acquire);
        const auto before = server.requests().size();
        runSession();
        EXPECT_EQ(takeLog(), c.log) << c.name;
        EXPECT_EQ(server.requestLines().back() == "POST /sync/folders/7/cache/release", c.released) << c.name;
        // Three requests are acquire, plan and release; a session without a slot stops after
        // acquire alone.
        EXPECT_EQ(server.requests().size() - before, c.released ? 3u : 1u) << c.name;
        EXPECT_FALSE(manager.isUploading()) << c.name;
    }

    // A plan answered 410: the folder is gone for good.
    server.script("POST", "/sync/folders/7/cache/plan", {StandInResponse{410, {}, ""}});
    runSession();
    EXPECT_EQ(takeLog().back(), "[ContentCache] Error: Resource has been deleted");
    // The slot was already held when the plan failed, so the error path has to release it too.
    EXPECT_EQ(server.requestLines().back(), "POST /sync/folders/7/cache/release");
    EXPECT_TRUE(manager.isFolderRemoved("7"));
    const auto before = server.requests().size();
    runSession();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"[ContentCache] Folder 7 was removed, skipping"}));
    // The removed mark is checked before anything is sent, so the second start makes no request.
    EXPECT_EQ(server.requests().size(), before);
}

// Calls the manager from the test thread while a session sleeps between two files. The sleep ends
// only when the clock is moved, so the checks in between cannot race with the session.
TEST_F(ContentCacheManagerTest, PauseAndSecondStartBetweenFiles) {
    setPlan(json::array({planned("1.pdf", 1, "1"), planned("2.pdf", 2, "2"), planned("3.pdf", 3, "3")}));
    auto session = std::async(std::launch::async, [&] { manager.startCacheUpload("7", "token-7", root); });
    // The session sleeps its second after the first upload.
    while (time.scheduler.pending() == 0) std::this_thread::yield();
    EXPECT_TRUE(manager.isUploading());
    EXPECT_EQ(manager.activeSessionId(), "session-1");
    // Has to return at once: this thread also drives the clock, so waiting for the running session
    // would hang. The log names folder 8, the one asked for, not the one being uploaded.
    manager.startCacheUpload("8", "token-8", root);
    // Only leaves a request behind; the session notices it after its sleep, before the second
    // file.
    manager.pause();
    driveUntilDone(session);

    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "[ContentCache] Slot acquired for folder 7, session=session-1",
                             "[ContentCache] Plan: 3/3 files (500 bytes) for folder 7",
                             "[ContentCache] Cached 1/3: 1.pdf",
                             "[ContentCache] Already uploading for folder 8, skipping",
                             "[ContentCache] Pause requested (file request priority)",
                             "[ContentCache] Paused for file request, stopping cache upload",
                             "[ContentCache] Done. Uploaded 1 files for folder 7",
                         }));
    EXPECT_EQ(server.requestLines().back(), "POST /sync/folders/7/cache/release");
    // The pause outlasts the session that it stopped.
    EXPECT_TRUE(manager.isPaused());
    // The next session clears the pause.
    runSession();
    EXPECT_FALSE(manager.isPaused());
}

// A rate-limited file is passed over after the wait, not tried again in the same session. The
// waits also age the session, and past a minute a heartbeat goes out before the next file.
TEST_F(ContentCacheManagerTest, HeartbeatAfterAMinuteAndRateLimits) {
    setPlan(json::array({planned("1.pdf", 1, "1"), planned("2.pdf", 2, "2"), planned("3.pdf", 3, "3")}));
    server.script("PUT", "/sync/folders/7/files/1/content?upload_reason=cache",
                  {StandInResponse{429, {{"Retry-After", "2.5"}}, ""}});
    server.script("PUT", "/sync/folders/7/files/2/content?upload_reason=cache", {StandInResponse{429, {}, ""}});
    server.script("POST", "/sync/folders/7/cache/heartbeat", {StandInResponse{200, {}, R"({"status":"interrupted"})"}});
    runSession();
    // The wait is logged in whole seconds, so 2.5 shows as 2s, and an answer without the header
    // waits 30 s.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "[ContentCache] Slot acquired for folder 7, session=session-1",
                             "[ContentCache] Plan: 3/3 files (500 bytes) for folder 7",
                             "[ContentCache] Rate limited, waiting 2s (Retry-After honored)",
                             "[ContentCache] Rate limited, waiting 30s (Retry-After honored)",
                             "[ContentCache] Cached 1/3: 3.pdf",
                             "[ContentCache] Done. Uploaded 1 files for folder 7",
                         }));
    // 32.5 s is not a minute: no heartbeat yet.
    const auto lines = server.requestLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /sync/folders/7/cache/heartbeat"), 0);

    server.script("PUT", "/sync/folders/7/files/1/content?upload_reason=cache",
                  {StandInResponse{429, {{"Retry-After", "61"}}, ""}});
    server.script("POST", "/sync/folders/7/cache/heartbeat", {StandInResponse{200, {}, R"({"status":"interrupted"})"}});
    runSession();
    const auto log = takeLog();
    ASSERT_GE(log.size(), 3u);
    // Read from the end, because the start of this log also reports 3.pdf as cooling down from the
    // first session.
    EXPECT_EQ(log.rbegin()[2], "[ContentCache] Rate limited, waiting 61s (Retry-After honored)");
    // The heartbeat answer gives no reason, which is logged as "unknown".
    EXPECT_EQ(log.rbegin()[1], "[ContentCache] Interrupted by server: unknown");
    EXPECT_EQ(log.rbegin()[0], "[ContentCache] Done. Uploaded 0 files for folder 7");
    // Heartbeat directly before release: no PUT for 2.pdf came after the interruption.
    EXPECT_EQ(server.requestLines().rbegin()[1], "POST /sync/folders/7/cache/heartbeat");
}

// outside.pdf really exists next to the shared folder, so only a check of the path can make it
// "not found".
TEST_F(ContentCacheManagerTest, PlanPathsStayInsideTheSharedFolder) {
    std::ofstream(home.scratch() / "outside.pdf") << "secret";
    // The first path climbs out with "..", and the second is absolute, which would replace the
    // folder when joined to it. The third is an ordinary missing file, and all three get the same
    // message.
    setPlan(json::array({json{{"relative_path", "../outside.pdf"}, {"file_id", 1}, {"size_bytes", 6}, {"sha256", ""}},
                         json{{"relative_path", "/etc/hostname"}, {"file_id", 2}, {"size_bytes", 6}, {"sha256", ""}},
                         json{{"relative_path", "missing.pdf"}, {"file_id", 3}, {"size_bytes", 6}, {"sha256", ""}}}));
    runSession();
    const auto log = takeLog();
    // Entries 0 and 1 are the slot and plan lines.
    EXPECT_EQ(log[2], "[ContentCache] File not found locally: ../outside.pdf");
    EXPECT_EQ(log[3], "[ContentCache] File not found locally: /etc/hostname");
    EXPECT_EQ(log[4], "[ContentCache] File not found locally: missing.pdf");
    EXPECT_TRUE(server.uploadedContents().empty());
}

} // namespace
} // namespace trovix::mobile
