// The debouncer behind the indexing engine's throttles (progress reports,
// item refreshes, drop collectors), checked for the timing they rely on.

#include "Trovix/storage/Debouncer.hpp"

#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <vector>

using trovix::storage::Debouncer;

namespace {

class IndexingDebouncerTest : public ::testing::Test {
protected:
    double now() const { return platform::toSeconds(time.clock.now() - start); }

    testsupport::ManualTime time;
    const platform::Instant start = time.clock.now();
    std::vector<std::pair<int, double>> ran; // (request, time it ran)
};

} // namespace

TEST_F(IndexingDebouncerTest, BurstRunsOnlyTheLastWorkOneDelayAfterIt) {
    Debouncer debouncer(1.0);
    for (int i = 0; i < 10; ++i) {
        debouncer.debounce([this, i] { ran.emplace_back(i, now()); });
        time.advance(0.1);
    }
    time.advance(0.89);
    EXPECT_TRUE(ran.empty());
    time.advance(0.01);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, 9);
    EXPECT_NEAR(ran[0].second, 1.9, 1e-9); // 1.0 s after the tenth call at 0.9 s
    EXPECT_FALSE(debouncer.hasCurrentTask());
}

TEST_F(IndexingDebouncerTest, LaterRequestReplacesTheWaitingOne) {
    Debouncer debouncer(1.0);
    debouncer.debounce([this] { ran.emplace_back(1, now()); });
    time.advance(0.5);
    debouncer.debounce([this] { ran.emplace_back(2, now()); });
    time.advance(2.0);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, 2);
    EXPECT_NEAR(ran[0].second, 1.5, 1e-9);
}

TEST_F(IndexingDebouncerTest, RequestDuringRunningWorkNeitherInterruptsItNorShortensItsOwnDelay) {
    Debouncer debouncer(1.0);
    debouncer.debounce([&] {
        ran.emplace_back(1, now());
        debouncer.debounce([this] { ran.emplace_back(2, now()); });
        ran.emplace_back(1, now()); // the running work goes on to its end
    });
    time.advance(1.0);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_TRUE(debouncer.hasCurrentTask()); // the new request waits
    time.advance(0.99);
    EXPECT_EQ(ran.size(), 2u);
    time.advance(0.01);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2], (std::pair<int, double>{2, 2.0}));
}

TEST_F(IndexingDebouncerTest, ReleasedDebouncerRunsNothing) {
    auto debouncer = std::make_unique<Debouncer>(1.0);
    debouncer->debounce([this] { ran.emplace_back(1, now()); });
    debouncer.reset();
    time.advance(5.0);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(time.scheduler.pending(), 0u);
}
