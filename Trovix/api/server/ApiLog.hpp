#pragma once
// The log lines of the API server and the token vault.
//
// Lines carry their category as a tag ("[api] Läuft auf 127.0.0.1:44477").
// Default and error lines go to the application log (system log and log file);
// debug lines go to the system log at debug level only, which the system
// keeps out of sight unless asked. Tokens and request bodies are never logged.
//
// Lines carry text from outside (a refused Host header, a method name), so
//   (1) every line has its control characters escaped ("\n", "\x1b",
//       "\u2028"): no text sent to the server starts a line of its own;
//   (2) a value from outside goes in through loggedValue(), which keeps at
//       most maxLoggedValueBytes of it: a flood of requests can't fill the log
//       faster than with short lines.
//
// Tests install a sink of their own to read the lines. Any thread.

#include "UlaTools/Log.hpp"

#include <cstddef>
#include <functional>
#include <string>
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

/// The most bytes of one value from outside that a line keeps.
inline constexpr std::size_t maxLoggedValueBytes = ula::maxExcerptBytes;
/// `value` as a log line shows it: at most maxLoggedValueBytes bytes (cut at a
/// character boundary, followed by "… (N bytes)"), control characters escaped.
std::string loggedValue(std::string_view value);

} // namespace trovix::api
