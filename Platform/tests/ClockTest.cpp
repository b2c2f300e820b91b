// Seconds read from files and answers become calendar times exactly: whole
// seconds in every century a WallTime holds, fractions to the nanosecond,
// and nothing for what it can't hold.
#include "Platform/Clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

std::int64_t nanosecondsOf(platform::WallTime time) {
    return std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

TEST(ClockTest, SecondsBecomeTheInstantTheyName) {
    struct Case {
        double seconds;
        std::int64_t nanoseconds;
    };
    const Case cases[] = {
        {0, 0},
        {-63'158'400, -63'158'400'000'000'000},            // 1968-01-01
        {4'102'444'800, 4'102'444'800'000'000'000},        // 2100-01-01
        {7'447'518'245, 7'447'518'245'000'000'000},        // 2206-01-02T03:04:05Z
        {9'200'000'000, 9'200'000'000'000'000'000},        // the last second a WallTime is asked for
        {-9'200'000'000, -9'200'000'000'000'000'000},
        {1'700'000'000.5, 1'700'000'000'500'000'000},
        {-0.25, -250'000'000},
        {-1.75, -1'750'000'000},
    };
    for (const auto& c : cases) {
        const auto time = platform::wallTimeFromSeconds(c.seconds);
        ASSERT_TRUE(time) << c.seconds;
        EXPECT_EQ(nanosecondsOf(*time), c.nanoseconds) << std::fixed << c.seconds;
    }
}

TEST(ClockTest, EveryWholeSecondOfTheLaterCenturiesReadsBackWhole) {
    // A run of seconds long enough that some were read a second early when
    // the whole count went through a double's nanoseconds.
    for (std::int64_t second = 7'447'518'245; second < 7'447'518'245 + 4096; ++second) {
        const auto time = platform::wallTimeFromSeconds(static_cast<double>(second));
        ASSERT_TRUE(time);
        ASSERT_EQ(std::chrono::duration_cast<seconds>(time->time_since_epoch()).count(), second);
        ASSERT_EQ(nanosecondsOf(*time) % 1'000'000'000, 0) << second;
    }
}

TEST(ClockTest, WhatAWallTimeCantHoldIsNoTime) {
    for (const double value : {9.2e9 + 1, -9.2e9 - 1, 1e300, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(platform::wallTimeFromSeconds(value)) << value;
}
