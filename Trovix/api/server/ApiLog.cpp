/*
 * Escapes each log line, then hands it to the installed sink or, without one, to the application's
 * log. The shortcuts for category "api" and direct callers all pass through apiLogLine, so the
 * escaping happens in one place.
 */
#include "Trovix/api/server/ApiLog.hpp"

#include "UlaTools/Log.hpp"

#include <mutex>
#include <string>

namespace trovix::api {
namespace {

struct SinkState {
    std::mutex mutex;
    ApiLogSink sink; // guarded by mutex
};

SinkState& sinkState() {
    // Never deleted, so code that logs during static destruction still finds a live mutex and
    // sink.
    static SinkState* state = new SinkState(); // lives for the process
    return *state;
}

void defaultSink(ApiLogLevel level, std::string_view category, std::string_view text) {
    std::string line = "[" + std::string(category) + "] " + std::string(text);
    if (level == ApiLogLevel::debug)
        ula::systemLog().write(platform::SystemLog::Severity::debug, line);
    else
        ula::logMessage(line);
}

} // namespace

void apiLogLine(ApiLogLevel level, std::string_view category, std::string_view text) {
    ApiLogSink sink;
    {
        std::lock_guard lock(sinkState().mutex);
        // Copied so that the call below runs without the lock; a sink that itself logs would
        // otherwise deadlock.
        sink = sinkState().sink;
    }
    const std::string line = ula::withEscapedControls(text);
    if (sink)
        sink(level, category, line);
    else
        defaultSink(level, category, line);
}

std::string loggedValue(std::string_view value) {
    // Cutting comes before escaping, so no escape sequence is split.
    return ula::withEscapedControls(ula::logExcerpt(value, maxLoggedValueBytes));
}

void apiLog(std::string_view text) { apiLogLine(ApiLogLevel::standard, "api", text); }

void apiLogDebug(std::string_view text) { apiLogLine(ApiLogLevel::debug, "api", text); }

void setApiLogSink(ApiLogSink sink) {
    std::lock_guard lock(sinkState().mutex);
    sinkState().sink = std::move(sink);
}

} // namespace trovix::api
