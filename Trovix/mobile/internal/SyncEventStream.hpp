#pragma once
// The reader of a folder's event stream, private to the mobile module: bytes
// as they arrive, in chunks of any size, to the blocks and keepalives the
// poller acts on. The same bytes give the same signals however they are cut
// into chunks.
//
// Each byte is one character (U+0000–U+00FF, kept as UTF-8), CR is dropped
// anywhere, LF ends a line. Lines, prefix tests in this order:
//   ""                  ends a block: an event unless a comment came last
//   "id:<v>"            pending event id (trimmed)
//   "event:<v>"         pending event name (trimmed); unknown names are "change"
//   "data:…", other     ignored
//   ": keepalive <n>"   a keepalive with the server's newest change id (trimmed)
//   ":…"                comment
// A line longer than the reader's limit ends the reading.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace trovix::mobile::detail {

/// The event names the poller knows; the first, "change", stands for any other.
inline constexpr std::array<const char*, 8> syncEventKindNames{
    "change",          "file_request",   "file_available", "file_not_available", "structure_changed",
    "cache_interrupt", "device_changed", "keepalive"};

/// What a finished line asks for.
struct SyncStreamSignal {
    enum class Kind { event, keepalive };
    Kind kind = Kind::event;
    /// event: one of syncEventKindNames; keepalive: empty.
    std::string name;
    /// event: the pending id, if one came; keepalive: the value, possibly empty.
    std::optional<std::string> id;
    bool operator==(const SyncStreamSignal&) const = default;
};

class SyncEventStreamReader {
public:
    enum class Outcome { more, overlong, stopped };

    explicit SyncEventStreamReader(std::size_t maxLineBytes) : maxLineBytes(maxLineBytes) {}

    /// Reads `chunk`, calling `signal` for every line that asks for something.
    /// Stops before the next byte once `stop` is requested, and for good at a
    /// line longer than the limit.
    Outcome feed(std::string_view chunk, const std::function<void(const SyncStreamSignal&)>& signal,
                 std::stop_token stop = {});

private:
    void endLine(const std::function<void(const SyncStreamSignal&)>& signal);

    std::size_t maxLineBytes;
    std::string line;
    std::size_t lineBytes = 0;
    std::optional<std::string> pendingName;
    std::optional<std::string> pendingId;
    bool comment = false;
    bool overlong = false;
};

} // namespace trovix::mobile::detail
