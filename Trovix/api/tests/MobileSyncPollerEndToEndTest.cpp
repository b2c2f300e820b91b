// A folder shared with the phone, end to end: the real API server and
// indexing engine in this process (real time) and the sync poller against
// the stand-in sync server. The stand-in announces a change on the folder's
// event stream; the poller places the phone's file in the folder, the
// folder's index finds it, and the API's diagnostics show the poller's
// counters.
#include "InProcessApi.hpp"

#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/FileSyncPoller.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace trovix::api {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class MobileSyncPollerEndToEndTest : public ::testing::Test {
protected:
    MobileSyncPollerEndToEndTest() {
        fs::create_directories(folder);
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(folder));
        api = std::make_unique<testing::InProcessApi>();
    }
    ~MobileSyncPollerEndToEndTest() override {
        poller.reset();
        api.reset();
    }

    testsupport::RawHttpResponse call(const std::string& method, const std::string& target,
                                      const std::string& body = {}) const {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              api->token() + "\r\n";
        if (!body.empty())
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        return testsupport::rawHttpExchange(api->port(), request);
    }
    static bool eventually(const std::function<bool()>& probe) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!probe()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // paces the polling only
        }
        return true;
    }

    testsupport::TempHome home;
    const fs::path folder = home.home() / "Geteilt";
    std::unique_ptr<testing::InProcessApi> api;
    testsupport::StandInSyncServer sync;
    std::unique_ptr<mobile::FileSyncPoller> poller;
};

TEST_F(MobileSyncPollerEndToEndTest, aFileFromThePhoneIsPlacedIndexedAndCounted) {
    const auto added = call("POST", "/api/v1/folders", Json{{"path", folder.string()}}.dump());
    ASSERT_EQ(added.status, 201) << added.body;

    // The folder was synced up to change 5 before; the phone then adds a note.
    api->settings.set(mobile::FileSyncPoller::persistenceKey, Json{{"7", "5"}});
    api->settings.set(std::string(mobile::FileSyncPoller::scanBackfillKey) + "_7", true);
    const std::string note = "Kaffeemaschine Reparatur am Montag";
    sync.answer("GET", "/sync/folders/7/files/91/url",
                {200, {}, Json{{"url", sync.addDownload(note)}, {"filename", "notiz.txt"}, {"size_bytes", note.size()},
                               {"content_type", "text/plain"}}.dump()});
    const Json change{{"server_id", 6},       {"file_id", 91},       {"action", "created"},
                      {"filename", "notiz.txt"}, {"relative_path", "Telefon/notiz.txt"}, {"has_content", true},
                      {"source_device", "Telefon"}};
    sync.script("GET", "/sync/folders/7/changes?since=5&limit=500",
                {{200, {}, Json{{"changes", {change}}, {"latest_server_id", 6}, {"has_more", false}}.dump()}});
    sync.answer("GET", "/sync/folders/7/files?source=device", {200, {}, R"({"files":[],"total":0})"});

    mobile::FileSyncPollerListeners listeners;
    listeners.countEvent = [this](std::string_view name, std::int64_t amount) { api->diagnostics.increment(name, amount); };
    listeners.log = [](const std::string&) {};
    poller = std::make_unique<mobile::FileSyncPoller>(
        api->settings, [this] { return std::make_unique<mobile::FileSyncClient>(sync.baseUrl()); }, listeners, "Desk");
    std::stop_source stopper;
    const mobile::FileSyncPoller::Item item{folder, "7", "token-7"};
    auto stream = std::async(std::launch::async, [&] { poller->runEventStream(item, stopper.get_token()); });
    sync.pushEvent("7", "change", "{}", "e-1");

    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Telefon" / "notiz.txt"); }));
    Json hits;
    ASSERT_TRUE(eventually([&] {
        const auto reply = call("POST", "/api/v1/search",
                                Json{{"query", "kaffeemaschine"}, {"folders", {folder.string()}}}.dump());
        hits = reply.status == 200 ? Json::parse(reply.body)["results"] : Json();
        return hits.is_array() && hits.size() == 1;
    })) << hits.dump();
    EXPECT_EQ(hits[0]["file_name"], "notiz.txt");

    // Both counters rose before the file was placed: the event on arrival, the
    // flush when the change poll stored its cursor.
    const auto diagnosticsReply = call("GET", "/api/v1/diagnostics");
    ASSERT_EQ(diagnosticsReply.status, 200);
    const auto counters = Json::parse(diagnosticsReply.body)["counters"];
    EXPECT_EQ(counters["sync.sse.change"], 1) << counters.dump();
    EXPECT_GE(counters["sync.persist.flush"].get<int>(), 1) << counters.dump();

    stopper.request_stop();
    sync.closeEventStreams();
    stream.get();
}

} // namespace
} // namespace trovix::api
