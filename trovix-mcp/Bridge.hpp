#pragma once
// Bridge.hpp — the running bridge: reads newline-delimited JSON-RPC from its
// input, posts every message to the application's /mcp endpoint and writes
// what comes back as one line per input line. It finds the application along
// the configured port chain, keeps one MCP session across restarts of the
// application (replaying the client's initialize when the session is gone) and
// lets the client cancel its requests.
//
// Threads: the caller's thread reads input in `run`; every line is handled by
// one work item on `work`. Locks (never held across a network wait, except
// `portLock` during probes and `replayLock` during a session replay):
//   stateLock  sessionId, cachedInitialize
//   portLock   resolvedPort; held for a whole port resolution
//   replayLock serialises session replays; may be held while taking any of the
//              others, which are never held together
//   tasksLock  requests
//   outLock    writes to the output

#include "trovix-mcp/Config.hpp"
#include "trovix-mcp/HandshakeGate.hpp"
#include "trovix-mcp/HttpTransfer.hpp"
#include "trovix-mcp/JsonRpc.hpp"
#include "trovix-mcp/WorkQueue.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trovix::bridge {

class Bridge {
public:
    struct Streams {
        int input;
        int output;
        int log;
    };

    explicit Bridge(Config config, Streams streams = Streams{0, 1, 2});
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// Handles input until it ends (a last line without a line feed included),
    /// then waits up to 5 s for the work still running. Returns true when all of
    /// it finished; otherwise the rest is abandoned and its replies never written.
    bool run();

private:
    /// The result of one HTTP exchange with the application.
    struct Outcome {
        enum class Kind {
            http,             ///< a response arrived, any status
            transport,        ///< failed below HTTP
            unusableEndpoint, ///< no request could be made
            cancelled,        ///< cancelled by the client, before or during the transfer
            unreachable,      ///< no port of the chain answered as the application
            unproven,         ///< a listener answered as the application but could not prove it holds the token
        };
        Kind kind = Kind::unreachable;
        int status = 0;
        std::string body;
        std::optional<std::string> contentType;
        std::optional<std::string> sessionId;
        std::string text;         ///< transport: the error; unusableEndpoint: what was wrong
        bool requestSent = false; ///< transport: the request may have reached the application
    };

    /// A request (a message with an id key) from the moment it is read until its
    /// work item is done with it; a cancellation is remembered only that long.
    /// Fields guarded by tasksLock.
    struct Tracked {
        bool cancelled = false;
        std::vector<std::shared_ptr<HttpTransfer>> transfers; ///< on the wire now
    };
    using Ticket = std::shared_ptr<Tracked>;

    /// One input line and the tickets of its messages (null for untracked ones).
    struct Job {
        Incoming incoming;
        std::vector<Ticket> tickets;
    };

    enum class Probe { passed, unproven, failed };
    struct Resolution {
        std::optional<std::uint16_t> port;
        bool unproven = false; ///< no port passed, and a listener failed only the proof
    };

    void accept(std::string_view line);
    void handle(const Job& job);
    std::optional<std::string> routeTracked(const Message& message, const Ticket& ticket);
    std::optional<std::string> route(const Message& message, Tracked* ticket);
    std::optional<std::string> performInitialize(const Message& message, Tracked* ticket);
    Outcome exchange(const Message& message, Tracked* ticket);
    std::optional<std::string> reestablishSession(const std::optional<std::string>& usedSession);
    Outcome send(const std::string& body, Tracked* ticket, const std::optional<std::string>& sessionId);
    void cancelLocally(const Message& message);
    bool forgetPort();
    Resolution resolvePort();
    Probe probe(const std::string& url, std::uint16_t port);
    std::optional<std::string> respond(const Message& message, const Outcome& outcome);
    std::optional<std::string> failure(const Message& message, int code, const std::string& text);
    std::optional<std::string> currentSessionId();

    void log(const std::string& text);
    void emit(const std::optional<std::string>& line);

    const Config config;
    const Streams streams;

    std::mutex stateLock;
    std::optional<std::string> sessionId;        // guarded by stateLock
    std::optional<std::string> cachedInitialize; // guarded by stateLock

    std::mutex portLock;
    std::optional<std::uint16_t> resolvedPort; // guarded by portLock

    std::mutex replayLock;
    HandshakeGate handshake;

    std::mutex outLock;

    std::mutex tasksLock;
    std::multimap<std::string, Ticket> requests; // guarded by tasksLock: by id key

    WorkQueue work{16};
};

} // namespace trovix::bridge
