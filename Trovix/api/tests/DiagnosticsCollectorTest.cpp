// The collector's counters, bounded event list and per-source rates.
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace trovix::api {
namespace {

// Pins down how the collector counts calls, bounds what it stores and turns stored times into
// rates. The fixture's tests share one manually advanced clock and one collector, so ages are
// exact and nothing sleeps. record() feeds the counter, the event list and the source's rate,
// while increment() feeds the counter alone. The last test checks the rounding helper without the
// fixture.
class DiagnosticsCollectorTest : public ::testing::Test {
protected:
    double now() const { return secondsSince1970(clock.wallNow()); }
    platform::ManualClock clock;
    // Built from the clock declared above it, so the two members must keep this order.
    DiagnosticsCollector collector{clock};
};

TEST_F(DiagnosticsCollectorTest, startsEmpty) {
    EXPECT_TRUE(collector.counterValues().empty());
    EXPECT_TRUE(collector.rates(now()).empty());
    EXPECT_TRUE(collector.recentEvents(500).empty());
}

TEST_F(DiagnosticsCollectorTest, keepsBetween500And999EventsOnceTrimmingStarts) {
    // The 1000th stored event triggers a cut to the newest 500; the list then grows to 999 at
    // record 1499, and record 1500 cuts it again.
    const std::vector<std::pair<int, std::size_t>> afterRecords{{999, 999}, {1000, 500}, {1499, 999}, {1500, 500}};
    int recorded = 0;
    for (const auto& [records, kept] : afterRecords) {
        // recorded carries over between steps, so each adds only the difference; details count
        // from zero, so after 1000 records the newest is "999".
        for (; recorded < records; ++recorded) collector.record("list.reload", std::to_string(recorded));
        const auto events = collector.recentEvents(2000);
        ASSERT_EQ(events.size(), kept) << records;
        EXPECT_EQ(events.back().detail, std::to_string(records - 1)) << "oldest first, newest last";
    }
    EXPECT_EQ(collector.counterValues().at("list.reload"), 1500) << "the counter keeps every call";

    EXPECT_TRUE(collector.recentEvents(0).empty());
    EXPECT_TRUE(collector.recentEvents(-3).empty());
    const auto lastTwo = collector.recentEvents(2);
    ASSERT_EQ(lastTwo.size(), 2u);
    EXPECT_EQ(lastTwo[0].detail, "1498");
    EXPECT_EQ(lastTwo[0].time, "2023-11-14T22:13:20.000Z");
}

TEST_F(DiagnosticsCollectorTest, ratesCountTheLast5And60SecondsInclusivelyHighestFirst) {
    collector.increment("ocr.page");
    collector.record("fsevent.deliver.Archiv", "added a.pdf"); // 10 minutes before the others
    clock.advance(std::chrono::minutes(10));
    collector.record("bdm.folderscan.Archiv", "Archiv");           // exactly 5 s before "now"
    clock.advance(std::chrono::seconds(3));
    for (int i = 0; i < 3; ++i) collector.record("list.reload", "");
    clock.advance(std::chrono::seconds(2));

    const auto rates = collector.rates(now());
    ASSERT_EQ(rates.size(), 3u) << "counters touched only by increment have no rate";
    EXPECT_EQ(rates[0].source, "list.reload");
    // Three events 2 s old: 3 / 5 = 0.6 and 3 / 60 = 0.05.
    EXPECT_DOUBLE_EQ(rates[0].perSec5s, 0.6);
    EXPECT_DOUBLE_EQ(rates[0].perSec60s, 0.05);
    EXPECT_EQ(rates[0].total, 3);
    EXPECT_EQ(rates[1].source, "bdm.folderscan.Archiv");
    EXPECT_DOUBLE_EQ(rates[1].perSec5s, 0.2) << "an event exactly 5 s old still counts";
    EXPECT_EQ(rates[2].source, "fsevent.deliver.Archiv");
    // At 605 s old the event lies outside both windows, yet its source stays listed with its
    // total.
    EXPECT_DOUBLE_EQ(rates[2].perSec5s, 0);
    EXPECT_DOUBLE_EQ(rates[2].perSec60s, 0);
    EXPECT_EQ(rates[2].total, 1);
    EXPECT_EQ(collector.counterValues().at("ocr.page"), 1);

    // A clock set back: stored times in the future count in both windows.
    EXPECT_DOUBLE_EQ(collector.rates(now() - 3600)[0].perSec60s, 0.05);
}

TEST_F(DiagnosticsCollectorTest, keepsAtMost4095TimesPerSourceWhileTheTotalCountsOn) {
    for (int i = 0; i < 4096; ++i) collector.record("sync.sse", "");
    const auto rate = collector.rates(now()).front();
    EXPECT_EQ(rate.total, 4096);
    // The 4096th time cuts the list to half; the clock stands still, so all 2048 left fall in the
    // window and give 34.13.
    EXPECT_DOUBLE_EQ(rate.perSec60s, roundTo2Decimals(2048.0 / 60.0)) << "the newest 2048 times remain";
}

TEST_F(DiagnosticsCollectorTest, concurrentRecordsOfANewSourceAreAllCounted) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 250; ++i) collector.record("mcp.tool_errors", "x");
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(collector.counterValues().at("mcp.tool_errors"), 1000);
    // 4 × 250 makes exactly 1000 records, so whatever the interleaving, the last one cuts the list
    // to 500.
    EXPECT_EQ(collector.recentEvents(2000).size(), 500u);
}

TEST(DiagnosticsRoundingTest, roundsHalvesAwayFromZero) {
    // 0.125 is exact in binary, so times 100 it is a true half, 12.5, which rounding half to even
    // would turn into 0.12.
    const std::vector<std::pair<double, double>> cases{{0.125, 0.13}, {-0.125, -0.13}, {12.345, 12.35}, {0.004, 0},
                                                       {150, 150},    {2.5e-3, 0},     {1.0 / 3, 0.33}};
    for (const auto& [value, rounded] : cases) EXPECT_DOUBLE_EQ(roundTo2Decimals(value), rounded) << value;
}

} // namespace
} // namespace trovix::api
