// The MCP diagnostics: counters, the recent MCP events and the report text.
#include "Trovix/mcp/McpDiagnostics.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace trovix::mcp {
namespace {

// getline yields no extra empty line after a final line break, so the raw report is checked for
// that separately.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

class McpDiagnosticsTest : public ::testing::Test {
protected:
    // Built anew for each call, but port and identity are read through callbacks and the rest
    // through pointers, so changes a test makes beforehand show up in the report.
    McpDiagnostics diagnostics() {
        return McpDiagnostics({&collector, &settings, &vault, [this] { return port; },
                               [this] { return identity; }, &clock});
    }

    // Declared first because settingsFile() below has to resolve inside the temporary home.
    // Likewise clock comes before collector, and settings before vault.
    testsupport::TempHome home;
    // A fixed time makes the report exact: these milliseconds are 2025-06-18T09:16:52.345Z.
    platform::ManualClock clock{platform::WallTime(std::chrono::milliseconds(1'750'238'212'345))};
    platform::SettingsStore settings{platform::paths::settingsFile()};
    api::ApiTokenVault vault{std::make_shared<api::InMemoryApiTokenStore>(), settings};
    api::DiagnosticsCollector collector{clock};
    std::uint16_t port = 0;
    api::AppIdentity identity{"Trovix", "software.velmar.trovix", "2.4.1", "241", std::nullopt};
};

TEST_F(McpDiagnosticsTest, aQuietHostReportsZerosAndNoEvents) {
    // A counter from outside the MCP group must neither appear in the snapshot nor change its
    // seven entries.
    collector.increment("api.requests", 3);
    const auto snapshot = diagnostics().counterSnapshot();
    ASSERT_EQ(snapshot.size(), 7u);
    for (const auto& [name, count] : snapshot) EXPECT_EQ(count, 0) << name;

    // Without version and build the report prints a question mark for each.
    identity = api::AppIdentity{};
    // Only the configured port changes. The active one comes from the callback and stays 0.
    settings.set(SettingsKeys::apiServerPortKey, std::int64_t{45000});
    const auto report = diagnostics().report();
    EXPECT_EQ(lines(report), (std::vector<std::string>{
                                 "Trovix — MCP-Diagnose",
                                 "Erstellt: 2025-06-18T09:16:52.345Z",
                                 "Version: ? (?), " + McpDiagnostics::operatingSystemVersion(),
                                 "",
                                 "Server",
                                 "  aktiviert:        false",
                                 "  Bindeadresse:     127.0.0.1",
                                 "  Port konfiguriert: 45000",
                                 "  Port aktiv:       0",
                                 "  LAN erlaubt:      false",
                                 "  Token gesetzt:    false",
                                 "  Protokollversion: 2025-06-18",
                                 "",
                                 "Zähler",
                                 "  mcp.requests           0",
                                 "  mcp.notifications      0",
                                 "  mcp.tool_calls         0",
                                 "  mcp.unauthorized       0",
                                 "  mcp.rejected           0",
                                 "  mcp.protocol_errors    0",
                                 "  mcp.tool_errors        0",
                                 "",
                                 "Letzte Ereignisse (0)",
                                 "  —",
                             }));
    EXPECT_TRUE(report.ends_with("  —\n"));
    EXPECT_FALSE(McpDiagnostics::operatingSystemVersion().empty());
}

TEST_F(McpDiagnosticsTest, aBusyHostReportsItsServerCountersAndNewestFiftyEvents) {
    settings.set(SettingsKeys::apiServerEnabledKey, true);
    settings.set(SettingsKeys::apiServerAllowLanKey, true);
    // Asserted because the line about the token depends on one being stored.
    ASSERT_TRUE(vault.replaceToken());
    port = 44478;
    collector.increment("mcp.requests", 5);
    // The foreign events alternate with ours, so a limit of fifty applied before filtering would
    // leave only 25 of ours.
    for (int i = 0; i < 80; ++i) {
        collector.record("mcp.protocol_errors", "e" + std::to_string(i));
        collector.record("bdm.event", "not mcp");
    }

    const auto report = lines(diagnostics().report());
    EXPECT_EQ(report[2], "Version: 2.4.1 (241), " + McpDiagnostics::operatingSystemVersion());
    EXPECT_EQ(report[5], "  aktiviert:        true");
    EXPECT_EQ(report[6], "  Bindeadresse:     0.0.0.0");
    EXPECT_EQ(report[8], "  Port aktiv:       44478");
    EXPECT_EQ(report[9], "  LAN erlaubt:      true");
    EXPECT_EQ(report[10], "  Token gesetzt:    true");
    EXPECT_EQ(report[14], "  mcp.requests           5");
    // Nothing increments this counter directly: each recorded event also counts under its source.
    EXPECT_EQ(report[19], "  mcp.protocol_errors    80");
    EXPECT_EQ(report[22], "Letzte Ereignisse (50)");
    // Indexes 0 to 22 are the fixed lines up to the heading of the events, so the first event
    // stands at 23.
    ASSERT_EQ(report.size(), 23u + 50u);
    // Of e0 to e79 the newest fifty begin at 80 - 50 = 30, and they are listed oldest first.
    EXPECT_EQ(report[23], "  2025-06-18T09:16:52.345Z  mcp.protocol_errors  e30");
    EXPECT_EQ(report.back(), "  2025-06-18T09:16:52.345Z  mcp.protocol_errors  e79");

    // A smaller limit drops events from the old end, leaving the latest.
    const auto newest = diagnostics().recentMcpEvents(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].detail, "e79");
}

// The search covers the newest 500 events of all sources, not the newest 500 MCP events.
TEST_F(McpDiagnosticsTest, onlyMcpEventsAmongThe500NewestCount) {
    collector.record("mcp.rejected", "old");
    // These 500 push the first event to place 501, just outside the window, so even a limit of 50
    // finds nothing.
    for (int i = 0; i < 500; ++i) collector.record("fsevent.deliver.x", "other");
    EXPECT_TRUE(diagnostics().recentMcpEvents(50).empty());
    // The new event is inside the window while the old one has moved further out, so exactly one
    // is returned.
    collector.record("mcp.tool_errors", "new");
    const auto events = diagnostics().recentMcpEvents(50);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "mcp.tool_errors");
}

} // namespace
} // namespace trovix::mcp
