// GET /api/v1/diagnostics and /api/v1/diagnostics/events on the real server,
// and the responsiveness probes.
#include "TestApi.hpp"

#include "Trovix/api/endpoints/DiagnosticsHandler.hpp"
#include "Trovix/api/internal/ProcessFigures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace trovix::api {
namespace {

using testing::TestApi;

// Checks the diagnostics answers at three levels. The fixture's tests record into the collector
// behind a started server and read the JSON back over HTTP; the next test calls the handler
// directly while the main thread is blocked; the last drives the latency probe alone. Time comes
// from manual clocks, so a blocking call runs on a second thread while the test thread waits for
// its time-out to be scheduled and only then advances the clock.
class DiagnosticsEndpointsTest : public ::testing::Test {
protected:
    DiagnosticsEndpointsTest() { api.start(); }
    // Parses into ordered_json because the plain json type sorts its keys, which would hide the
    // order the server wrote. A wrong status is recorded but doesn't stop the helper, so the body
    // is parsed all the same.
    nlohmann::ordered_json getJson(const std::string& target) {
        const auto response = api.get(target);
        EXPECT_EQ(response.status, 200) << target;
        return nlohmann::ordered_json::parse(response.body);
    }
    TestApi api;
};

TEST_F(DiagnosticsEndpointsTest, aFreshSnapshotHasEveryKeyInOrderAndTheNoteAboutMissingCounters) {
    // Starting from 22:13:20, this gives the timestamp 22:13:32.345, kept to the millisecond, and
    // an uptime rounded to two decimals, 12.35.
    api.time.advance(12.345);
    const auto snapshot = getJson("/api/v1/diagnostics");
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "uptime_seconds", "process", "responsiveness", "counters",
                                              "rates", "recent_events", "notes"}));
    EXPECT_EQ(snapshot["timestamp"], "2023-11-14T22:13:32.345Z");
    EXPECT_DOUBLE_EQ(snapshot["uptime_seconds"].get<double>(), 12.35);
    EXPECT_EQ(snapshot["counters"], nlohmann::ordered_json::object());
    EXPECT_EQ(snapshot["rates"], nlohmann::ordered_json::array());
    EXPECT_EQ(snapshot["recent_events"], nlohmann::ordered_json::array());
    EXPECT_EQ(snapshot["notes"], nlohmann::ordered_json::array(
                                     {"Hot-Path-Instrumentierung folgt in Phase 2 — counters/rates/events noch leer."}));
    const auto& responsiveness = snapshot["responsiveness"];
    EXPECT_EQ(responsiveness["main_thread_responsive"], true);
    EXPECT_EQ(responsiveness["main_thread_latency_ms"], 0) << "the manual clock stood still";
    EXPECT_EQ(responsiveness["core_actor_responsive"], true);
    const auto& process = snapshot["process"];
    // These figures describe the real test process and vary from run to run, so only lower bounds
    // can be checked.
    EXPECT_GT(process["rss_footprint_mb"].get<double>(), 0);
    EXPECT_GE(process["cpu_percent"].get<double>(), 0);
    EXPECT_GT(process["thread_count"].get<int>(), 3);
}

TEST_F(DiagnosticsEndpointsTest, reportsCollectorContentsAndKeepsTheEventCountWithinBounds) {
    for (int i = 0; i < 30; ++i) api.diagnostics.record("bdm.folderscan.Archiv", "Archiv " + std::to_string(i));
    api.diagnostics.increment("ocr.page");

    const auto snapshot = getJson("/api/v1/diagnostics");
    EXPECT_EQ(snapshot["counters"], (nlohmann::ordered_json{{"bdm.folderscan.Archiv", 30}, {"ocr.page", 1}}));
    ASSERT_EQ(snapshot["rates"].size(), 1u);
    // The clock hasn't moved, so all 30 events lie in both windows: 30 / 5 = 6.0 and 30 / 60 =
    // 0.5. ocr.page was only incremented and so has no entry here.
    EXPECT_EQ(snapshot["rates"][0], (nlohmann::ordered_json{{"source", "bdm.folderscan.Archiv"},
                                                            {"total", 30},
                                                            {"per_sec_5s", 6.0},
                                                            {"per_sec_60s", 0.5}}));
    EXPECT_EQ(snapshot["recent_events"].size(), 20u);
    // The default of 20 keeps the newest events, "Archiv 10" to "Archiv 29", oldest first.
    EXPECT_EQ(snapshot["recent_events"][19]["detail"], "Archiv 29");
    EXPECT_EQ(snapshot["notes"], nlohmann::ordered_json::array());

    struct Case {
        std::string target;
        std::size_t events;
    };
    // Numbers below the range are raised to 1 and unreadable text falls back to the default. That
    // "+7" gives 7 shows that the plus sign isn't decoded to a blank, since " 7" is refused below.
    // Only 30 events exist, so any bound of 30 or more looks the same here.
    const std::vector<Case> cases{
        {"/api/v1/diagnostics?events=0", 1},       {"/api/v1/diagnostics?events=-3", 1},
        {"/api/v1/diagnostics?events=abc", 20},    {"/api/v1/diagnostics?events=100000", 30},
        {"/api/v1/diagnostics/events", 30},        {"/api/v1/diagnostics/events?limit=+7", 7},
        {"/api/v1/diagnostics/events?limit=1.0", 30}, {"/api/v1/diagnostics/events?limit=99999999999999999999", 30},
    };
    for (const Case& c : cases) {
        const auto body = getJson(c.target);
        // The events endpoint answers with a bare array, the snapshot with an object that holds
        // the list.
        const auto& events = body.is_array() ? body : body["recent_events"];
        EXPECT_EQ(events.size(), c.events) << c.target;
    }
    // Called directly because the upper bound of 500 can't be seen through 30 events.
    EXPECT_EQ(boundedQueryInteger("100000", 20, 1, 500), 500);
    EXPECT_EQ(boundedQueryInteger("501", 100, 1, 500), 500);
    EXPECT_EQ(boundedQueryInteger(std::nullopt, 100, 1, 500), 100);
    EXPECT_EQ(boundedQueryInteger(" 7", 100, 1, 500), 100);
}

TEST(DiagnosticsHandlerTest, aBlockedMainThreadIsReportedAfter750MsAndTheRegistryStillProbed) {
    testsupport::TempHome home;
    testsupport::ManualTime registryTime;
    const auto registry = indexing::CoreManagerData::create();
    // The probes get a scheduler of their own, so their time-out is its only timer.
    platform::ManualClock clock;
    platform::Scheduler probes(clock);
    DiagnosticsCollector collector(clock);
    const DiagnosticsHandler handler{&probes, clock.now(), &collector, &platform::mainExecutor(),
                                     registry.get(), std::make_shared<platform::SerialQueue>("probe"),
                                     std::make_shared<ProcessFigures>()};

    testing::MainThreadBlock mainThread;

    // diagnostics() blocks until its probes are decided, so it needs its own thread while this one
    // moves the clock.
    auto snapshot = std::async(std::launch::async, [&] { return handler.diagnostics(ApiRequest{}); });
    // Real time limits this wait, as the manual clock stands still. The time-out must be pending
    // before the advance: scheduled afterwards, it would fall due at 1.5 s and nothing would fire
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (probes.pending() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    probes.advance(platform::seconds(0.75));
    const bool answered = snapshot.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A future from std::async waits in its destructor, so leaving through the failed assertion
    // below with the handler still blocked would hang the test.
    if (!answered) probes.advance(platform::seconds(10)); // don't leave the handler waiting
    ASSERT_TRUE(answered);
    const auto response = snapshot.get();
    mainThread.release();

    EXPECT_EQ(response.statusCode, 200);
    const auto body = nlohmann::ordered_json::parse(*response.body);
    const auto& responsiveness = body["responsiveness"];
    EXPECT_EQ(responsiveness["main_thread_responsive"], false);
    // A probe that timed out leaves its latency key out altogether instead of writing null or 750.
    EXPECT_FALSE(responsiveness.contains("main_thread_latency_ms"));
    EXPECT_EQ(responsiveness["core_actor_responsive"], true);
    EXPECT_TRUE(responsiveness.contains("core_actor_latency_ms"));
    EXPECT_EQ(body["notes"], nlohmann::ordered_json::array(
                                 {"Main-Thread antwortet nicht innerhalb 750ms — UI/Rendering überlastet.",
                                  "Hot-Path-Instrumentierung folgt in Phase 2 — counters/rates/events noch leer."}));
}

TEST(ProbeLatencyTest, theFirstOfWorkAndTimeOutDecidesAndALateFinishIsIgnored) {
    testsupport::ManualTime time;
    std::function<void()> finishLater;
    std::optional<double> timedOut;
    std::thread waiter([&] {
        // The work only stores its callback and never calls it, so the time-out alone can end this
        // call.
        timedOut = probeLatencyMs(time.scheduler, time.clock.now(), 750,
                                  [&](std::function<void()> finished) { finishLater = std::move(finished); });
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (time.scheduler.pending() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    time.advance(0.75);
    // Joining first makes the waiter's writes to timedOut and finishLater visible to this thread.
    waiter.join();
    EXPECT_FALSE(timedOut);
    // probeLatencyMs has already returned, so whatever the callback touches must outlive that
    // call.
    finishLater(); // the work ends long after: nothing happens

    const auto start = time.clock.now();
    time.advance(0.2);
    const auto latency =
        probeLatencyMs(time.scheduler, start, 750, [](std::function<void()> finished) { finished(); });
    // Latency runs from the start passed in, not from the call: the clock moved 0.2 s in between
    // and the work finishes at once, hence 200 ms.
    EXPECT_DOUBLE_EQ(*latency, 200);
    EXPECT_EQ(time.scheduler.pending(), 0u) << "the time-out of a finished probe is cancelled";
}

} // namespace
} // namespace trovix::api
