// The processors a process may use: its affinity mask, limited by the CPU
// quota of its control group.
#include "Platform/ProcessorCount.hpp"

#include "TestSupport/ForkedChild.hpp"

#include <gtest/gtest.h>

#include <sched.h>

TEST(ProcessorCountTest, aQuotaIsRoundedUpToWholeProcessorsAndNoQuotaIsNoLimit) {
    struct Case {
        const char* cpuMax;
        std::optional<std::int64_t> processors;
    };
    for (const auto& c : std::vector<Case>{{"max 100000\n", std::nullopt},
                                           {"600000 100000\n", 6},
                                           {"150000 100000", 2},
                                           {"50000 100000\n", 1},
                                           {"", std::nullopt},
                                           {"0 100000", std::nullopt},
                                           {"abc 100000", std::nullopt}})
        EXPECT_EQ(platform::processorsOfCpuMax(c.cpuMax), c.processors) << c.cpuMax;
    // Here quota and period come as two texts, and -1 stands for no quota. 250000 / 100000 is 2.5
    // and gives 3.
    EXPECT_EQ(platform::processorsOfCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(platform::processorsOfCfsQuota("250000\n", "100000\n"), 3);
}

TEST(ProcessorCountTest, aProcessPinnedToSomeProcessorsCountsOnlyThose) {
    EXPECT_GE(platform::usableProcessorCount(), 1);
    // In a child, since the narrowed affinity mask would otherwise stay in force for the tests
    // that follow.
    testsupport::runInForkedChild(
        [] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            EXPECT_EQ(platform::usableProcessorCount(), 1);
        },
        "a process pinned to one processor");
}
