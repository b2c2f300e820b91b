#pragma once
// A raw TCP client for tests of our HTTP server: it sends exactly the bytes a
// test gives (malformed, partial, pipelined, slow) and reads what comes back
// until the server closes the connection. Waiting is bounded by generous
// deadlines on the socket, never by sleeps.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

struct RawHttpResponse {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers; ///< names lower-cased
    std::string body;

    /// The header `lowerCaseName`, empty when absent.
    std::string header(const std::string& lowerCaseName) const {
        auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

/// The first response in `bytes` (after any interim 1xx responses, which are
/// skipped); nothing when `bytes` holds no complete response head.
std::optional<RawHttpResponse> parseRawHttpResponse(std::string_view bytes);

class RawHttpConnection {
public:
    static constexpr std::chrono::seconds defaultDeadline{30};

    /// Connects to 127.0.0.1:`port`; throws std::runtime_error when that fails.
    explicit RawHttpConnection(std::uint16_t port);
    ~RawHttpConnection();
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    /// Sends all of `bytes`; false when the server has closed or reset.
    bool send(std::string_view bytes);
    /// Reads until `text` has arrived, the server closes, or the deadline passes;
    /// returns everything read so far on this connection.
    std::string readUntil(std::string_view text, std::chrono::milliseconds deadline = defaultDeadline);
    /// Reads until the server closes (or the deadline passes); everything read.
    std::string readToEnd(std::chrono::milliseconds deadline = defaultDeadline);
    /// True once the server has closed its side (end of stream or reset).
    bool closedByServer() const { return peerClosed; }

private:
    /// One read; false on end of stream, reset or deadline.
    bool readSome(std::chrono::steady_clock::time_point until);

    int fd = -1;
    std::string received;
    bool peerClosed = false;
};

/// A listening socket on 127.0.0.1 that keeps its port taken until it is
/// destroyed. Port 0 takes a free port.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    std::uint16_t port() const { return boundPort; }

private:
    int fd = -1;
    std::uint16_t boundPort = 0;
};

/// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t freeLoopbackPort();

/// True while something accepts connections on 127.0.0.1:`port`.
bool isListening(std::uint16_t port);

/// Sends `request` on a new connection and parses what comes back before the
/// server closes. Throws std::runtime_error when no response arrives.
RawHttpResponse rawHttpExchange(std::uint16_t port, std::string_view request);

} // namespace testsupport
