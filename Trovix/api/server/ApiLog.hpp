#pragma once
// The log lines of the API server and the token vault.
//
// Lines carry their category as a tag ("[api] Läuft auf 127.0.0.1:44477").
// Default and error lines go to the application log (system log and log file);
// debug lines go to the system log at debug level only, which the system
// keeps out of sight unless asked. Tokens and request bodies are never logged.
//
// Tests install a sink of their own to read the lines. Any thread.

#include <functional>
#include <string_view>

namespace trovix::api {

enum class ApiLogLevel { debug, standard, error };

using ApiLogSink = std::function<void(ApiLogLevel level, std::string_view category, std::string_view text)>;

/// Category "api", default level.
void apiLog(std::string_view text);
/// Category "api", debug level.
void apiLogDebug(std::string_view text);
/// One line of `category` at `level`.
void apiLogLine(ApiLogLevel level, std::string_view category, std::string_view text);

/// Sends every later line to `sink`; an empty sink restores the default.
void setApiLogSink(ApiLogSink sink);

} // namespace trovix::api
