/*
 * Builds a plain-text diagnosis of the MCP host, with German labels, from the settings, the token
 * vault, the clock and the shared diagnostics collector. The report first takes a snapshot of the
 * counters, then writes the server section, the counters and the latest MCP events as lines and
 * joins them. Counters and events are narrowed to the MCP part here, since the collector holds
 * other sources too.
 */
#include "Trovix/mcp/McpDiagnostics.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/mcp/JsonRpc.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/AppHelpers.hpp"


namespace trovix::mcp {
namespace {

constexpr std::size_t counterNameWidth = 22;
constexpr std::int64_t reportedEvents = 50;

std::string flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::map<std::string, std::int64_t> McpDiagnostics::counterSnapshot() const {
    const auto counters = sources.diagnostics->counterValues();
    std::map<std::string, std::int64_t> snapshot;
    // A counter the collector doesn't have yet is entered as 0, so every listed name is in the
    // result and the report can use at() without a throw.
    for (std::string_view name : counterNames) {
        auto it = counters.find(std::string(name));
        snapshot.emplace(name, it == counters.end() ? 0 : it->second);
    }
    return snapshot;
}

std::vector<api::DiagEventDTO> McpDiagnostics::recentMcpEvents(std::int64_t limit) const {
    std::vector<api::DiagEventDTO> events;
    // The collector is asked for its maximum because filtering comes afterwards; asking for just
    // the limit would let events of other sources use it up.
    for (auto& event : sources.diagnostics->recentEvents(static_cast<std::int64_t>(api::DiagnosticsCollector::maxEvents)))
        if (event.source.starts_with("mcp.")) events.push_back(std::move(event));
    // Keeps the tail of the list: 70 events with a limit of 50 lose the first 20. A limit of zero
    // or less keeps none, and the test precedes the cast because a negative number would become a
    // huge size.
    const std::size_t keep = limit <= 0 ? 0 : std::min(events.size(), static_cast<std::size_t>(limit));
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(keep));
    return events;
}

std::string McpDiagnostics::operatingSystemVersion() {
    return ula::operatingSystemName();
}

std::string McpDiagnostics::report() const {
    const auto counters = counterSnapshot();
    const api::AppIdentity identity = sources.appIdentity();
    const platform::SettingsStore& settings = *sources.settings;
    const bool lan = api::ApiServer::lanAccessAllowed(settings);
    const auto token = sources.vault->currentToken();

    std::vector<std::string> lines{
        "Trovix \u2014 MCP-Diagnose",
        "Erstellt: " + api::formatDiagnosticsTimestamp(sources.clock->wallNow()),
        "Version: " + identity.version.value_or("?") + " (" + identity.build.value_or("?") + "), " +
            operatingSystemVersion(),
        "",
        "Server",
        "  aktiviert:        " + flag(settings.boolValue(SettingsKeys::apiServerEnabledKey, false)),
        "  Bindeadresse:     " + std::string(lan ? "0.0.0.0" : "127.0.0.1"),
        "  Port konfiguriert: " + std::to_string(settings.intValue(SettingsKeys::apiServerPortKey, 0)),
        "  Port aktiv:       " + std::to_string(sources.actualPort()),
        "  LAN erlaubt:      " + flag(lan),
        "  Token gesetzt:    " + flag(token && !token->empty()),
        "  Protokollversion: " + std::string(McpProtocol::currentVersion),
        "",
        "Z\u00e4hler",
    };
    for (std::string_view name : counterNames) {
        std::string padded(name);
        // The larger of both sizes is used so that a name longer than the column is kept whole
        // instead of cut.
        padded.resize(std::max(padded.size(), counterNameWidth), ' ');
        lines.push_back("  " + padded + " " + std::to_string(counters.at(std::string(name))));
    }
    const auto events = recentMcpEvents(reportedEvents);
    lines.push_back("");
    lines.push_back("Letzte Ereignisse (" + std::to_string(events.size()) + ")");
    if (events.empty()) lines.push_back("  \u2014");
    for (const auto& event : events) lines.push_back("  " + event.time + "  " + event.source + "  " + event.detail);

    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

} // namespace trovix::mcp
