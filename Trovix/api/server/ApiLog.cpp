#include "Trovix/api/server/ApiLog.hpp"

#include "UlaTools/Log.hpp"

#include <mutex>
#include <string>
#include <syslog.h>

namespace trovix::api {
namespace {

struct SinkState {
    std::mutex mutex;
    ApiLogSink sink; // guarded by mutex
};

SinkState& sinkState() {
    static SinkState* state = new SinkState(); // lives for the process
    return *state;
}

void defaultSink(ApiLogLevel level, std::string_view category, std::string_view text) {
    std::string line = "[" + std::string(category) + "] " + std::string(text);
    if (level == ApiLogLevel::debug)
        ::syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
    else
        ula::logMessage(line);
}

} // namespace

void apiLogLine(ApiLogLevel level, std::string_view category, std::string_view text) {
    ApiLogSink sink;
    {
        std::lock_guard lock(sinkState().mutex);
        sink = sinkState().sink;
    }
    const std::string line = withEscapedControls(text);
    if (sink)
        sink(level, category, line);
    else
        defaultSink(level, category, line);
}

std::string withEscapedControls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) { // U+0080 … U+009F
            out += "\\u00";
            out += hex[next(1) >> 4];
            out += hex[next(1) & 0xf];
            i += 1;
        } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) { // U+2028, U+2029
            out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string loggedValue(std::string_view value) {
    if (value.size() <= maxLoggedValueBytes) return withEscapedControls(value);
    std::size_t cut = maxLoggedValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut; // not inside a character
    return withEscapedControls(value.substr(0, cut)) + "… (" + std::to_string(value.size()) + " bytes)";
}

void apiLog(std::string_view text) { apiLogLine(ApiLogLevel::standard, "api", text); }

void apiLogDebug(std::string_view text) { apiLogLine(ApiLogLevel::debug, "api", text); }

void setApiLogSink(ApiLogSink sink) {
    std::lock_guard lock(sinkState().mutex);
    sinkState().sink = std::move(sink);
}

} // namespace trovix::api
