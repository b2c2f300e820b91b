#pragma once
// The MCP host's log channel: debug lines of category "mcp" in the system log
// (ident: the application identifier), through the API server's log lines, so
// tests read them with setApiLogSink. Session ids appear only as their first
// 8 characters and "…"; tokens and message bodies are never logged. Any thread.

#include <string>
#include <string_view>

namespace trovix::mcp {

void mcpLog(std::string_view text);

/// The first 8 characters of a session id and "…".
std::string sessionPrefix(std::string_view sessionId);

} // namespace trovix::mcp
