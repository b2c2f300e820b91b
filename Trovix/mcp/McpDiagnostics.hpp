#pragma once
// McpDiagnostics — what the integrations settings show when an assistant
// can't use the application: the seven MCP counters, the recent MCP events
// and a plain-text report (German labels) to copy or save.
//
// Report, lines joined by a line feed, one line feed at the end:
//   Trovix — MCP-Diagnose
//   Erstellt: <now, 2025-06-18T09:30:12.345Z>
//   Version: <version|?> (<build|?>), <operating system as it names itself>
//   (empty)
//   Server
//     aktiviert:        <apiServerEnabledKey>
//     Bindeadresse:     0.0.0.0 | 127.0.0.1
//     Port konfiguriert: <apiServerPortKey, 0 when unset>
//     Port aktiv:       <bound port, 0 when not listening>
//     LAN erlaubt:      <apiServerAllowLanKey>
//     Token gesetzt:    <a non-empty token is stored>
//     Protokollversion: 2025-06-18
//   (empty)
//   Zähler
//     <name padded to 22> <count>         one line per counter
//   (empty)
//   Letzte Ereignisse (<n>)
//     <time>  <source>  <detail>          the newest 50 MCP events, oldest first; "  —" when none
//
// Keeps no state; any thread. The collector's lock is held only while it
// copies its own data.

#include "Platform/Clock.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {
class ApiTokenVault;
}

namespace trovix::mcp {

/// Where the report reads from. Every pointer outlives the McpDiagnostics.
struct McpDiagnosticsSources {
    api::DiagnosticsCollector* diagnostics = nullptr;
    platform::SettingsStore* settings = nullptr;
    api::ApiTokenVault* vault = nullptr;
    std::function<std::uint16_t()> actualPort;
    std::function<api::AppIdentity()> appIdentity;
    const platform::Clock* clock = nullptr;
};

class McpDiagnostics {
public:
    static constexpr std::array<std::string_view, 7> counterNames{
        "mcp.requests", "mcp.notifications", "mcp.tool_calls",     "mcp.unauthorized",
        "mcp.rejected", "mcp.protocol_errors", "mcp.tool_errors",
    };

    explicit McpDiagnostics(McpDiagnosticsSources sources) : sources(std::move(sources)) {}

    /// Exactly the seven counters, 0 for those never counted.
    std::map<std::string, std::int64_t> counterSnapshot() const;
    /// Of the collector's 500 newest events, the last `limit` whose source
    /// begins with "mcp.", oldest first.
    std::vector<api::DiagEventDTO> recentMcpEvents(std::int64_t limit) const;
    /// The report text (see the file comment).
    std::string report() const;

    /// The operating system as it names itself (os-release PRETTY_NAME, else
    /// the kernel's name and release).
    static std::string operatingSystemVersion();

private:
    McpDiagnosticsSources sources;
};

} // namespace trovix::mcp
