// The stored announcement of a forced update reads back as it was stored,
// and a stored deadline the clock can't hold is no announcement of ours
// (before, it overflowed into a date centuries back and blocked the build).
#include "OrvUpdateKit/ForcedUpdate.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <chrono>

TEST(ForcedUpdateTest, AStoredAnnouncementReadsBackOnlyWithADeadlineTheClockHolds) {
    using Requirement = orv::ForcedUpdateRequirement;
    const platform::WallTime deadline{std::chrono::seconds(7'447'518'245)}; // 2206-01-02T03:04:05Z
    struct Case {
        const char* name;
        nlohmann::json stored;
        std::optional<Requirement> read;
    };
    const Case cases[] = {
        {"no deadline", {{"minimumBuild", 101}, {"version", "2.0.0"}}, Requirement{101, "2.0.0", {}, {}}},
        {"a deadline of a later century, to the second",
         {{"minimumBuild", 101}, {"version", "2.0.0"}, {"deadline", 7'447'518'245.0}},
         Requirement{101, "2.0.0", {}, deadline}},
        {"a deadline beyond the clock", {{"minimumBuild", 101}, {"deadline", 1e12}}, std::nullopt},
        {"a deadline before the clock", {{"minimumBuild", 101}, {"deadline", -1e12}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        platform::SettingsStore settings(platform::paths::settingsFile());
        settings.set("orv_forcedUpdateRequirement", c.stored);
        EXPECT_EQ(Requirement::load(settings), c.read);
    }
}
