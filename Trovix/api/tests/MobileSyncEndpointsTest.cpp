// The mobile sync endpoints on the real server, with a test double of the
// shared-folder registry and the stand-in sync server for pairing: counts and
// listings, scheduling by exact path, and pairing codes with every answer the
// sync server can give.
#include "TestApi.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "TestSupport/StandInSyncServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace trovix::api {
namespace {

using Json = nlohmann::json;
using mobile::SharedFolderSnapshot;
using testing::TestApi;
using testsupport::StandInResponse;

// Test double that hands out a preset folder list and records what the endpoints ask for, so a
// test can check the effect of a request as well as its answer. The methods take the mutex because
// the running server can call them while the test thread is reading.
class RecordingSharedFolders : public mobile::MobileSharedFolders {
public:
    std::vector<SharedFolderSnapshot> snapshot() const override {
        // The list is copied while the lock is held, so the caller works on its own copy after the
        // lock is gone.
        std::lock_guard lock(mutex);
        return folders;
    }
    void scheduleSync(const std::filesystem::path& rootFolder) override {
        std::lock_guard lock(mutex);
        scheduled.push_back(rootFolder);
    }
    void restartHTTPPolling() override {
        std::lock_guard lock(mutex);
        ++restarts;
    }
    std::vector<std::filesystem::path> takeScheduled() {
        std::lock_guard lock(mutex);
        // Returns the recorded paths and leaves an empty list behind, so the next call reports
        // just what was scheduled since this one.
        return std::exchange(scheduled, {});
    }

    // Mutable because snapshot() is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<SharedFolderSnapshot> folders;
    std::vector<std::filesystem::path> scheduled;
    int restarts = 0;
};

// Google Test builds a new fixture for each test, so the registry starts with no folders, nothing
// scheduled and zero restarts.
class MobileSyncEndpointsTest : public ::testing::Test {
protected:
    MobileSyncEndpointsTest() {
        api.settings.set(orv::OrvEndpoints::syncServerBaseUrlKey, syncServer.baseUrl());
        auto options = api.options();
        // The server and the fixture share this one object, so folders added after start() show up
        // in later requests.
        options.mobileFolders = registry;
        api.start(std::move(options));
    }
    // One folder of each backend: the one with a token counts as "http", the one with an empty
    // token as "nio". The zero timestamps of the second folder stand for syncs that have not
    // happened.
    void shareTwoFolders() {
        registry->folders = {{belege, "42", "tok-42", 1'797'400'000, 0, 1'797'400'060},
                             {api.home.scratch() / "Lokal", "nio-7f3a", "", 0, 0, 0}};
    }
    testsupport::RawHttpResponse post(const std::string& target, const std::string& body) {
        // An empty body is sent without a Content-Length header, which covers requests that carry
        // no body at all.
        const std::string headers = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return api.exchange(api.request("POST", target, headers, body));
    }
    /// A pairing request; steps the manual clock through the pause after the
    /// server's confirmation.
    testsupport::RawHttpResponse pair(const std::string& body) {
        // The request runs on a second thread because the endpoint waits on the manual clock,
        // which this thread has to move. Posting directly would block here with nobody left to
        // advance the time.
        auto answer = std::async(std::launch::async, [&] { return post("/api/v1/mobile/confirm-pairing", body); });
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) api.time.advance(0.1);
        return answer.get();
    }
    // Throws if the body is not JSON or holds no string under error.message, so an answer of
    // another shape fails the test.
    static std::string errorMessage(const testsupport::RawHttpResponse& response) {
        return Json::parse(response.body)["error"]["message"];
    }

    TestApi api;
    testsupport::StandInSyncServer syncServer;
    std::shared_ptr<RecordingSharedFolders> registry = std::make_shared<RecordingSharedFolders>();
    // Declared after api because its initializer uses api, and members are initialized in
    // declaration order.
    std::filesystem::path belege = api.home.scratch() / "Belege";
};

TEST_F(MobileSyncEndpointsTest, WithoutSharedFolders) {
    EXPECT_EQ(Json::parse(api.get("/api/v1/mobile/status").body), (Json{{"connected_folders", 0},
                                                                        {"http_folders", 0},
                                                                        {"polling_active", false},
                                                                        {"polling_interval_seconds", 30}}));
    EXPECT_EQ(Json::parse(api.get("/api/v1/mobile/devices").body),
              (Json{{"connected_folders", 0}, {"folders", Json::array()}}));
    // Syncing everything with nothing shared still succeeds and reports zero folders, while naming
    // an unknown folder below gives 404.
    const auto all = post("/api/v1/mobile/sync", "");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(Json::parse(all.body), (Json{{"synced_folders", 0}, {"message", "Sync triggered for all folders"}}));
    const auto one = post("/api/v1/mobile/sync", R"({"folder_path":"/nowhere"})");
    EXPECT_EQ(one.status, 404);
    EXPECT_EQ(errorMessage(one), "Folder not connected: /nowhere");
    const auto pairing = pair(R"({"code":"123456789"})");
    EXPECT_EQ(pairing.status, 404);
    EXPECT_EQ(errorMessage(pairing),
              "No shared folders configured. Enable sharing for a folder first in Settings → Sharing.");
    // The 404 for pairing is decided locally: no request went out to the sync server.
    EXPECT_TRUE(syncServer.requests().empty());
}

TEST_F(MobileSyncEndpointsTest, StatusAndDevicesDescribeTheSharedFolders) {
    shareTwoFolders();
    EXPECT_EQ(Json::parse(api.get("/api/v1/mobile/status").body), (Json{{"connected_folders", 2},
                                                                        {"http_folders", 1},
                                                                        {"polling_active", true},
                                                                        {"polling_interval_seconds", 30}}));
    const auto devices = api.get("/api/v1/mobile/devices");
    EXPECT_EQ(devices.body.find("tok-42"), std::string::npos); // the folder token stays private
    // Whole objects are compared, so an extra key would fail too. The first folder's 1,797,400,000
    // is 20,803 days and 20,800 seconds after the epoch, hence 05:46:40; its history time is 60 s
    // later. The "Lokal" entry has no sync keys, since its zero timestamps are left out rather
    // than shown as 1970.
    EXPECT_EQ(Json::parse(devices.body), (Json{{"connected_folders", 2},
                                               {"folders",
                                                {{{"folder_path", belege.string()},
                                                  {"folder_name", "Belege"},
                                                  {"client_identifier", "42"},
                                                  {"backend", "http"},
                                                  {"last_database_sync", "2026-12-16T05:46:40Z"},
                                                  {"last_history_sync", "2026-12-16T05:47:40Z"}},
                                                 {{"folder_path", (api.home.scratch() / "Lokal").string()},
                                                  {"folder_name", "Lokal"},
                                                  {"client_identifier", "nio-7f3a"},
                                                  {"backend", "nio"}}}}}));
}

TEST_F(MobileSyncEndpointsTest, SyncMatchesTheExactFolderPath) {
    shareTwoFolders();
    struct Case {
        std::string body;
        int status;
        std::size_t scheduled;
    };
    // A trailing slash or different letter case makes another path and gives 404 with nothing
    // scheduled. A body that is not JSON, or a folder_path that is missing, null or a number,
    // counts as no folder given and schedules both folders.
    const Case cases[] = {
        {R"({"folder_path":")" + belege.string() + R"("})", 200, 1},
        {R"({"folder_path":")" + belege.string() + R"(/"})", 404, 0},
        {R"({"folder_path":")" + (api.home.scratch() / "belege").string() + R"("})", 404, 0},
        {"{}", 200, 2},
        {"not json", 200, 2},
        {R"({"folder_path":null})", 200, 2},
        {R"({"folder_path":7})", 200, 2},
    };
    for (const auto& c : cases) {
        const auto response = post("/api/v1/mobile/sync", c.body);
        EXPECT_EQ(response.status, c.status) << c.body;
        // Taking the list also empties it, so each case counts its own folders.
        EXPECT_EQ(registry->takeScheduled().size(), c.scheduled) << c.body;
    }
    EXPECT_EQ(Json::parse(post("/api/v1/mobile/sync", R"({"folder_path":")" + belege.string() + R"("})").body),
              (Json{{"synced_folders", 1}, {"message", "Sync triggered for Belege"}}));
    // Checks which folder was scheduled; the loop above compares just the number.
    EXPECT_EQ(registry->takeScheduled(), std::vector<std::filesystem::path>{belege});
}

TEST_F(MobileSyncEndpointsTest, PairingCodesReachTheSyncServer) {
    shareTwoFolders();
    const auto start = api.time.clock.now();
    // The spaces are dropped before the length check, so these 11 characters become the 9 digits
    // expected below.
    const auto confirmed = pair(R"({"code":"123 456 789","folder_path":")" + belege.string() + R"("})");
    EXPECT_EQ(confirmed.status, 200);
    EXPECT_EQ(Json::parse(confirmed.body), (Json{{"status", "confirmed"},
                                                 {"folder_path", belege.string()},
                                                 {"folder_name", "Belege"},
                                                 {"message", "Pairing confirmed for code 123456789"}}));
    // Measured on the manual clock, so the pause is proven without waiting 1.5 real seconds.
    EXPECT_GE(api.time.clock.now() - start, platform::seconds(1.5));
    EXPECT_EQ(registry->restarts, 1);
    auto requests = syncServer.requests();
    // ASSERT stops the test here if the count is wrong, since the next lines index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/sync/pair/confirm");
    // The folder token is expected in the JSON body, not in this header.
    EXPECT_EQ(requests[0].header("x-folder-token"), "");
    EXPECT_EQ(Json::parse(requests[0].body),
              (Json{{"code", "123456789"}, {"folder_id", "42"}, {"folder_token", "tok-42"}}));

    struct Case {
        std::string body;
        // A value is the answer scripted for a request that must reach the sync server; nullopt
        // means the endpoint must refuse without contacting it.
        std::optional<StandInResponse> server;
        int status;
        std::string message;
    };
    // Dashes are not dropped as spaces are, so "123-456-789" counts as 11. A numeric code is
    // treated like a missing one, and an unknown folder_path gets the same message as having no
    // shared folders.
    const Case cases[] = {
        {R"({"code":"123456789"})", StandInResponse{404, {}, ""}, 400, "Pairing code expired or invalid"},
        {R"({"code":"123456789"})", StandInResponse{500, {}, ""}, 400, "Pairing failed: Server error (500)"},
        {R"({"code":"123-456-789"})", std::nullopt, 400, "Pairing code must be 9 digits (got 11)"},
        {R"({"code":"12345678"})", std::nullopt, 400, "Pairing code must be 9 digits (got 8)"},
        {R"({"code":123456789})", std::nullopt, 400,
         "Missing 'code' in request body. Optional: 'folder_path' to specify which folder."},
        {"", std::nullopt, 400, "Missing 'code' in request body. Optional: 'folder_path' to specify which folder."},
        {R"({"code":"123456789","folder_path":"/elsewhere"})", std::nullopt, 404,
         "No shared folders configured. Enable sharing for a folder first in Settings → Sharing."},
    };
    for (const auto& c : cases) {
        if (c.server) syncServer.script("POST", "/sync/pair/confirm", {*c.server});
        const auto before = syncServer.requests().size();
        const auto response = pair(c.body);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(errorMessage(response), c.message) << c.body;
        EXPECT_EQ(syncServer.requests().size() - before, c.server ? 1u : 0u) << c.body;
    }
    // Still the one restart from the confirmed pairing: none of the failed attempts restarted
    // polling.
    EXPECT_EQ(registry->restarts, 1);

    // Nine letters pass the length rule; the sync server judges them. Without
    // folder_path the first shared folder is paired.
    const auto letters = pair(R"({"code":"abcdefghi"})");
    // No answer is scripted here, so this also relies on the earlier 404 and 500 having been used
    // up.
    EXPECT_EQ(letters.status, 200);
    EXPECT_EQ(Json::parse(syncServer.requests().back().body)["code"], "abcdefghi");
    EXPECT_EQ(Json::parse(letters.body)["folder_path"], belege.string());
}

} // namespace
} // namespace trovix::api
