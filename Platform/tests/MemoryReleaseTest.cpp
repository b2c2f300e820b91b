// Periodic release of freed memory: a release at each mark the counted work
// passes, however the counts arrive, and exactly one per mark when threads
// count at once.
#include "Platform/MemoryRelease.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::PeriodicMemoryRelease;

TEST(PeriodicMemoryReleaseTest, ReleasesWhenACountPassesAMark) {
    struct Case {
        std::uint64_t every;
        std::vector<std::uint64_t> counts;
        std::vector<bool> released;
    };
    const std::vector<Case> cases = {
        {10, {3, 3, 3, 3}, {false, false, false, true}},
        {10, {10, 10, 1}, {true, true, false}},
        {10, {9, 1, 9, 0, 1}, {false, true, false, false, true}},
        {10, {25, 4, 1}, {true, false, true}}, // a count passing two marks releases once
        {0, {1, 1}, {true, true}},             // nothing is counted as less than one unit a mark
    };
    for (const auto& c : cases) {
        PeriodicMemoryRelease release(c.every);
        for (std::size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(release.count(c.counts[i]), c.released[i]) << "every " << c.every << ", count " << i;
    }
}

TEST(PeriodicMemoryReleaseTest, ThreadsCountingAtOnceReleaseOncePerMark) {
    PeriodicMemoryRelease release(100);
    std::atomic<int> releases{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                if (release.count(1)) ++releases;
        });
    threads.clear();
    EXPECT_EQ(releases.load(), 20);
}

} // namespace
