#pragma once
// A stand-in for the application's API as the MCP bridge sees it, on
// 127.0.0.1: GET /api/v1/info (with the discovery challenge of the bridge) and
// POST /mcp (sessions, protocol version "2025-06-18", 202 for notifications,
// 404 for an unknown session, 401 for a wrong token). Like the application it
// serves one request per connection, several connections at once, and refuses
// bodies over 16 MiB.
//
// Tools it offers to tools/call:
//   search_documents {query}   a text result naming the query
//   wait                       held until releaseHeld() or the server stops
//   reply_with {status, content_type, body}   that exact HTTP reply
//   hang_up                    closes the connection without any reply
//
// Every request is recorded; tests wait on the record with generous deadlines.
//
// The info challenge: a request carrying X-Trovix-Challenge gets, without a
// token, the info object and X-Trovix-Proof = hex HMAC-SHA256(proof token,
// "trovix-info-proof:v1:" + challenge + ":" + reported port). Link OpenSSL's
// libcrypto to use this class.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct StandInMcpOptions {
    std::string token = "stand-in-token"; ///< the API token /mcp accepts
    std::uint16_t port = 0;               ///< 0: any free port
    std::string bundleId = "software.velmar.trovix";
    std::optional<int> reportedPort{};       ///< "port" of the info object; default the bound port
    std::optional<std::string> proofToken{}; ///< key of the info proof; default `token`; "" gives no proof
    bool eventStreamReplies = false;         ///< answer requests as text/event-stream
    bool holdInitialize = false;             ///< hold initialize requests like the "wait" tool
};

struct StandInMcpRequest {
    std::string method; ///< HTTP method
    std::string path;
    std::map<std::string, std::string> headers; ///< names lower-cased
    std::string body;
    std::string rpcMethod; ///< "method" of a JSON-RPC body, else empty

    std::string header(const std::string& lowerCaseName) const;
};

class StandInMcpServer {
public:
    explicit StandInMcpServer(StandInMcpOptions options = {});
    /// Stops listening, ends held requests without a reply, joins its threads.
    ~StandInMcpServer();
    StandInMcpServer(const StandInMcpServer&) = delete;
    StandInMcpServer& operator=(const StandInMcpServer&) = delete;

    std::uint16_t port() const;
    std::vector<StandInMcpRequest> requests() const;
    /// The POST /mcp requests whose JSON-RPC method is `rpcMethod`.
    std::vector<StandInMcpRequest> posts(const std::string& rpcMethod) const;
    /// Waits until `condition` holds for the record; false after `limit`.
    bool waitFor(const std::function<bool(const std::vector<StandInMcpRequest>&)>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(30)) const;
    /// Answers every held request (the "wait" tool, held initializes).
    void releaseHeld();
    /// Forgets every session, as a restarted application would.
    void dropSessions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace testsupport
