/*
 * Passes MCP log text on to the API server's log and shortens session ids for such lines.
 */
#include "Trovix/mcp/McpLog.hpp"

#include "Trovix/api/server/ApiLog.hpp"
#include "UlaTools/TextHelpers.hpp"

namespace trovix::mcp {

void mcpLog(std::string_view text) { api::apiLogLine(api::ApiLogLevel::debug, "mcp", text); }

std::string sessionPrefix(std::string_view sessionId) { return ula::prefix(sessionId, 8) + "…"; }

} // namespace trovix::mcp
