/*
 * Checks the debouncing of values against a hand-driven clock, so no test waits in real time. Each
 * delivery is recorded with its tick and compared with a table; the delay of 0.5 s is 50 ticks.
 */
#include "UlaViewModels/Debounced.hpp"

#include "TestSupport/QtManualTime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Time moves in ticks of 10 ms; deliveries are noted with the tick in which
// the main queue ran them.
class DebouncedTest : public ::testing::Test {
protected:
    // The counter moves before the clock, so a delivery made during the advance is noted with the
    // tick just reached.
    void tick() {
        ++now;
        time.advance(0.01);
    }

    testsupport::QtManualTime<> time;
    int now = 0;
};

TEST_F(DebouncedTest, PassesOnTheLastValueOfABurstAfterTheQuietTime) {
    struct Case {
        const char* name;
        std::map<int, std::string> inputs; // tick → value
        std::vector<std::pair<int, std::string>> deliveries;
    };
    // In the burst, "c" arrives at tick 60 and comes out at 60 + 50 = 110. The repeated "a" at 40
    // leaves the deadline of the first at 10 + 50 = 60.
    const Case cases[] = {
        {"the initial value passes after the delay", {}, {{50, ""}}},
        {"a burst gives its last value", {{10, "a"}, {30, "b"}, {60, "c"}}, {{110, "c"}}},
        {"an equal input neither counts nor restarts the delay", {{10, "a"}, {40, "a"}}, {{60, "a"}}},
        {"only consecutive equal inputs are dropped", {{10, "a"}, {20, "b"}, {30, "a"}}, {{80, "a"}}},
        {"quiet gaps give one delivery each", {{10, "a"}, {100, "b"}}, {{60, "a"}, {150, "b"}}},
    };
    for (const auto& c : cases) {
        now = 0;
        std::vector<std::pair<int, std::string>> delivered;
        ula::viewmodels::Debounced<std::string> value(0.5, "",
                                                      [&](const std::string& v) { delivered.emplace_back(now, v); });
        while (now < 300) {
            // Input is given before the clock moves on, so its delay counts from this tick.
            if (auto it = c.inputs.find(now); it != c.inputs.end()) value.input(it->second);
            tick();
        }
        EXPECT_EQ(delivered, c.deliveries) << c.name;
    }
}

TEST_F(DebouncedTest, DestroyingCancelsAPendingDelivery) {
    std::vector<std::string> delivered;
    {
        ula::viewmodels::Debounced<std::string> value(0.5, "", [&](const std::string& v) { delivered.push_back(v); });
        value.input("late");
        // 20 ticks are 0.2 s, so the delivery is still pending when the scope ends; the 100 ticks
        // afterwards go well past its due time.
        for (int i = 0; i < 20; ++i) tick();
    }
    for (int i = 0; i < 100; ++i) tick();
    EXPECT_TRUE(delivered.empty());
}

} // namespace
