/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: read one
 * request, record it, route it by HTTP method and path, write one reply, close. The record, the
 * session ids, the release count and the stop flag share one mutex. One condition variable wakes
 * both the tests waiting on the record and the requests being held. Shutdown relies on order: the
 * stop flag and socket shutdowns come first, then the accept thread is joined, then the connection
 * threads.
 */
#include "TestSupport/StandInMcpServer.hpp"

#include "TestSupport/AsciiText.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;

// Exactly 16777216 bytes still pass, because read() refuses only a length greater than this.
constexpr std::size_t bodyLimit = 16 * 1024 * 1024; // the application's limit for /mcp

// Carries an answer from the routing code to serve(), which adds Content-Length and Connection
// itself, so `headers` must not hold those two.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hangUp = false; ///< close without any reply
};

// The status 0 never goes on the wire, because serve() looks at the hangUp flag before it builds a
// status line.
Reply hangUp() {
    return Reply{0, {}, "", true};
}

Reply json(int status, const Json& body) {
    return {status, {{"Content-Type", "application/json"}}, body.dump(), false};
}

// Errors in this shape hold an object with code and message. The 401 and 404 answers of mcp()
// carry a plain string under "error" instead.
Reply envelope(int status, const std::string& code, const std::string& message) {
    return json(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Callers send this with HTTP status 200, so the failure shows only in the body. The id is null
// when the request's own id was not taken from it.
Json rpcError(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Each byte becomes two lower-case digits, high half first: 0x3F gives "3f". The 32 bytes of a
// SHA-256 code thus make 64 characters.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 0x0F];
    }
    return out;
}

// The parameter is an unsigned char because isxdigit is undefined for negative values, which bytes
// above 127 would be as plain char.
bool isHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Appends whatever a single read delivers, which may be a fragment, so callers loop until they
// have enough. False means the stream ended or failed; a read interrupted by a signal is repeated.
bool readMore(int fd, std::string& buffer) {
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }
}

// send may take only part of the bytes, so `done` tracks the position. MSG_NOSIGNAL turns a client
// that has gone into an error return instead of a SIGPIPE that would end the test process; the
// rest of the reply is then dropped.
void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

// The lookup is exact and read() stores lower-case names, so the argument must be lower-case. A
// missing header and an empty one both give "".
std::string StandInMcpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

struct StandInMcpServer::Impl {
    StandInMcpOptions options;
    int listener = -1;
    std::uint16_t boundPort = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    // Signalled after a new record, a release and the stop. Waiters have different conditions,
    // hence notify_all and a predicate in each wait.
    mutable std::condition_variable changed;
    std::vector<StandInMcpRequest> received; // guarded by mutex
    // Ids handed out by initialize and not dropped since.
    std::set<std::string> sessions;          // guarded by mutex
    int nextSession = 1;                     // guarded by mutex
    int releases = 0;                        // guarded by mutex: count of releaseHeld calls
    bool stopping = false;                   // guarded by mutex
    std::set<int> open;                      // guarded by mutex: connection sockets
    // Finished threads stay here too, until the destructor joins them.
    std::vector<std::thread> connections;    // guarded by mutex

    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Checking `stopping` and registering the socket happen under one lock. Either the
            // destructor finds the socket in `open` and shuts it down, or this loop sees the flag
            // and closes it; no connection can slip between the two.
            std::lock_guard lock(mutex);
            if (stopping) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            open.insert(fd);
            // The new thread can't remove its socket from `open` before this block ends, since
            // serve() needs the same mutex for that.
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        // This is the member function below, not the system call; it reads the request and also
        // works out the answer, which may block in hold().
        const Reply reply = read(fd);
        if (!reply.hangUp) {
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stand-in\r\n";
            for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            sendAll(fd, head + reply.body);
        }
        // Erasing and closing under the lock keeps `open` truthful. After close the system may
        // reuse the number for a new connection, and a late erase would then remove that one's
        // entry.
        std::lock_guard lock(mutex);
        open.erase(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    // Returns hangUp() for a request that breaks off or has no usable request line. Those and
    // oversize requests never reach the record.
    Reply read(int fd) {
        std::string buffer;
        std::size_t headEnd;
        // The blank line may arrive split over reads, so the whole buffer is searched after each
        // one. Without it, reading stops once more than 65536 bytes have gathered.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > 65536 || !readMore(fd, buffer)) return hangUp();
        StandInMcpRequest request;
        const std::string head = buffer.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' ');
        // Without any space, sp1 + 1 wraps to 0 and this search fails as well, so the check below
        // covers both. For "GET /mcp HTTP/1.1" the spaces are at 3 and 8, and the path is the 4
        // characters from 4.
        const auto sp2 = requestLine.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return hangUp();
        request.method = requestLine.substr(0, sp1);
        request.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // At the top of each round lineEnd is the break before the next header line; npos means
        // the last line is done. It moves on before the colon check, so skipping a line can't loop
        // forever.
        while (lineEnd != std::string::npos) {
            const auto from = lineEnd + 2;
            lineEnd = head.find("\r\n", from);
            const std::string line =
                head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            // A value of blanks only gives npos here, which erases it entirely.
            value.erase(0, value.find_first_not_of(" \t"));
            // When a header is repeated, the last value wins.
            request.headers[asciiLower(line.substr(0, colon))] = value;
        }
        // Without a Content-Length the body counts as empty.
        std::size_t length = 0;
        if (auto value = request.header("content-length"); !value.empty()) length = std::stoull(value);
        // Drops the head and its four closing bytes; what is left is the part of the body that
        // came along with it.
        buffer.erase(0, headEnd + 4);
        if (length > bodyLimit) {
            // The oversize body is read and dropped before the refusal, so the
            // refusal isn't lost to a connection reset while the client still sends.
            std::size_t dropped = buffer.size();
            // Only the count is kept, so a huge body does not pile up in memory.
            buffer.clear();
            while (dropped < length) {
                if (!readMore(fd, buffer)) return hangUp();
                dropped += buffer.size();
                buffer.clear();
            }
            return envelope(413, "payload_too_large",
                            "Body of " + std::to_string(length) + " bytes exceeds the limit of " +
                                std::to_string(bodyLimit) + " bytes");
        }
        while (buffer.size() < length)
            if (!readMore(fd, buffer)) return hangUp();
        request.body = buffer.substr(0, length);
        // With exceptions off, bad JSON yields a discarded value, which mcp() turns into a parse
        // error. It is not an object, so rpcMethod stays empty.
        const Json parsed = Json::parse(request.body, nullptr, false);
        if (parsed.is_object() && parsed.contains("method") && parsed["method"].is_string())
            request.rpcMethod = parsed["method"].get<std::string>();
        int releasesBefore;
        {
            // The release count is read in the same locked step as the recording. If it is 2 here
            // and a test releases on seeing the request, hold() finds 3 and returns at once.
            std::lock_guard lock(mutex);
            received.push_back(request);
            releasesBefore = releases;
        }
        changed.notify_all();
        // Recording comes before routing and the token checks, so refused requests show up in
        // requests() too. The path is compared with its query, so "/mcp?x=1" ends in the 404.
        if (request.method == "GET" && request.path == "/api/v1/info") return info(request);
        if (request.method == "POST" && request.path == "/mcp") return mcp(request, parsed, releasesBefore);
        return envelope(404, "not_found", "No route");
    }

    Reply info(const StandInMcpRequest& request) {
        // The object and the proof use the same number, so a client can recompute the proof from
        // the port it was told.
        const int reported = options.reportedPort.value_or(boundPort);
        const Json body{{"app_name", "Trovix"}, {"bundle_id", options.bundleId},
                        {"version", "1.0"},     {"build_number", "1"},
                        {"port", reported},     {"build_timestamp", "2024-05-01T10:00:00Z"}};
        const std::string challenge = request.header("x-trovix-challenge");
        if (!challenge.empty()) {
            Reply reply = json(200, body);
            const std::string key = options.proofToken.value_or(options.token);
            // A challenge that isn't 64 hex digits still gets the info object, just without the
            // proof header.
            if (!key.empty() && isHex64(challenge))
                reply.headers.emplace_back("X-Trovix-Proof", hmacHex(key, "trovix-info-proof:v1:" + challenge + ":" +
                                                                              std::to_string(reported)));
            return reply;
        }
        // An empty challenge header counts as none and needs the token.
        if (request.header("authorization") != "Bearer " + options.token)
            return envelope(401, "unauthorized", "Missing or invalid Bearer token");
        return json(200, body);
    }

    // `releasesBefore`: the count of releaseHeld calls when the request was recorded.
    Reply mcp(const StandInMcpRequest& request, const Json& message, int releasesBefore) {
        // The checks run in a fixed order: a request with both a wrong content type and a wrong
        // token gets 400, not 401. Searching for the substring lets "application/json;
        // charset=utf-8" pass.
        if (asciiLower(request.header("content-type")).find("application/json") == std::string::npos)
            return envelope(400, "bad_request", "MCP expects Content-Type: application/json.");
        if (request.header("authorization") != "Bearer " + options.token)
            return json(401, Json{{"error", "Missing or invalid Bearer token"}});
        // A missing Accept header is fine; "text/event-stream" alone gets 406.
        if (auto accept = asciiLower(request.header("accept")); !accept.empty() &&
                                                                accept.find("application/json") == std::string::npos &&
                                                                accept.find("*/*") == std::string::npos)
            return envelope(406, "bad_request", "MCP responds with application/json.");
        if (request.body.empty() || message.is_discarded()) return json(200, rpcError(nullptr, -32700, "Parse error"));
        if (message.is_array()) return json(200, rpcError(nullptr, -32600, "JSON-RPC batching is not supported"));
        if (!message.is_object() || !message.contains("jsonrpc") || !message["jsonrpc"].is_string() ||
            !message.contains("method") || !message["method"].is_string())
            return json(200, rpcError(nullptr, -32600, "Invalid Request"));
        // A missing id and an explicit null are treated alike, as a notification.
        const Json id = message.contains("id") ? message["id"] : Json(nullptr);
        if (message["jsonrpc"] != "2.0" || request.rpcMethod.empty())
            return json(200, rpcError(id, -32600, "Invalid Request"));
        // Notifications end here, before the session check and the dispatch, so one with an
        // unknown session gets 202 and an "initialize" without an id opens no session.
        if (id.is_null()) return {202, {{"Content-Type", "application/json"}}, "", false};

        const std::string& method = request.rpcMethod;
        if (method != "initialize" && method != "ping") {
            // The lock is confined to this block because hold() and the initialize branch lock the
            // same mutex, which is not recursive.
            std::lock_guard lock(mutex);
            if (!sessions.contains(request.header("mcp-session-id")))
                return json(404, Json{{"error", "Session not found or expired"}});
        }
        if (method == "initialize") {
            // The session is created only after the release, so a held initialize leaves no
            // session behind if the server stops.
            if (options.holdInitialize && !hold(releasesBefore)) return hangUp();
            std::string session;
            {
                std::lock_guard lock(mutex);
                // dropSessions() leaves the counter alone, so a forgotten id is never issued
                // again.
                session = "stand-in-session-" + std::to_string(nextSession++);
                sessions.insert(session);
            }
            Reply reply = result(id, Json{{"protocolVersion", "2025-06-18"},
                                          {"capabilities", {{"tools", Json::object()}}},
                                          {"serverInfo", {{"name", "Trovix"}, {"version", "1.0"}}}});
            reply.headers.emplace_back("Mcp-Session-Id", session);
            return reply;
        }
        if (method == "ping") return result(id, Json::object());
        // Names only two of the tools; callTool() also answers "reply_with" and "hang_up".
        if (method == "tools/list")
            return result(id,
                          Json{{"tools", Json::array({Json{{"name", "search_documents"}}, Json{{"name", "wait"}}})}});
        if (method == "tools/call") return callTool(id, message.value("params", Json::object()), releasesBefore);
        return json(200, rpcError(id, -32601, "Method not found"));
    }

    Reply callTool(const Json& id, const Json& params, int releasesBefore) {
        const std::string name = params.value("name", "");
        const Json arguments = params.value("arguments", Json::object());
        if (name == "search_documents")
            return result(id, text("Found 1 document for \"" + arguments.value("query", "") + "\""));
        if (name == "wait") return hold(releasesBefore) ? result(id, text("released")) : hangUp();
        if (name == "hang_up") return hangUp();
        if (name == "reply_with") {
            // Bypasses result(), so the body goes out without a JSON-RPC wrapper and regardless of
            // eventStreamReplies.
            Reply reply{arguments.value("status", 200), {}, arguments.value("body", ""), false};
            if (arguments.contains("content_type"))
                reply.headers.emplace_back("Content-Type", arguments["content_type"].get<std::string>());
            return reply;
        }
        return json(200, rpcError(id, -32602, "Unknown tool: " + name));
    }

    static Json text(const std::string& content) {
        return Json{{"content", Json::array({Json{{"type", "text"}, {"text", content}}})}, {"isError", false}};
    }

    // Only successful results can become an event stream; rpcError() answers stay plain JSON.
    // dump() without indentation writes no line breaks, so the reply fits one data line, and the
    // blank line ends the event.
    Reply result(const Json& id, const Json& value) const {
        const Json reply{{"jsonrpc", "2.0"}, {"id", id}, {"result", value}};
        if (!options.eventStreamReplies) return json(200, reply);
        return {200, {{"Content-Type", "text/event-stream"}}, "event: message\ndata: " + reply.dump() + "\n\n", false};
    }

    // Waits for a releaseHeld() after the request was recorded (`releasesBefore`
    // counts the earlier ones): a release that comes as soon as a test sees the
    // request is not missed. False when the server stops first.
    bool hold(int releasesBefore) {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex, so other connections are served meanwhile. If a release and
        // the stop both happen, the stop wins.
        changed.wait(lock, [&] { return releases != releasesBefore || stopping; });
        return !stopping;
    }
};

StandInMcpServer::StandInMcpServer(StandInMcpOptions options) : impl(std::make_unique<Impl>()) {
    impl->options = std::move(options);
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while old connections on it are still timing out.
    const int yes = 1;
    ::setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(impl->options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener, 64) != 0) {
        ::close(impl->listener);
        // The destructor does not run when a constructor throws, so the listener is closed by
        // hand. The accept thread has not started, so nothing needs joining.
        throw std::runtime_error("stand-in MCP server cannot listen on port " + std::to_string(impl->options.port));
    }
    // With port 0 the system picks the port during bind; asking the socket is how it becomes
    // known.
    socklen_t size = sizeof address;
    ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &size);
    impl->boundPort = ntohs(address.sin_port);
    // Started last, because connection threads read the options and boundPort without a lock.
    impl->acceptor = std::thread([this] { impl->acceptLoop(); });
}

StandInMcpServer::~StandInMcpServer() {
    {
        std::lock_guard lock(impl->mutex);
        // Set under the mutex so that a held request can't check the flag, miss the change and
        // then sleep through the notification.
        impl->stopping = true;
        // Shutting down, rather than closing, wakes a blocked read and leaves the close to the
        // thread that owns the socket.
        for (int fd : impl->open) ::shutdown(fd, SHUT_RDWR);
    }
    impl->changed.notify_all();
    ::shutdown(impl->listener, SHUT_RDWR); // wakes the blocking accept
    // Once the accept thread has ended, no connection thread can be added, so the list taken below
    // is complete.
    impl->acceptor.join();
    ::close(impl->listener);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl->mutex);
        connections = std::move(impl->connections);
    }
    // Joined without holding the mutex, which each thread needs to finish in serve().
    for (auto& thread : connections) thread.join();
}

std::uint16_t StandInMcpServer::port() const {
    return impl->boundPort;
}

std::vector<StandInMcpRequest> StandInMcpServer::requests() const {
    std::lock_guard lock(impl->mutex);
    return impl->received;
}

std::vector<StandInMcpRequest> StandInMcpServer::posts(const std::string& rpcMethod) const {
    std::vector<StandInMcpRequest> matching;
    // Walks the copy made by requests(), so the mutex is not held while matching.
    for (auto& request : requests())
        if (request.method == "POST" && request.rpcMethod == rpcMethod) matching.push_back(request);
    return matching;
}

// The condition is tried at once and again after each notification. It runs with the mutex held,
// so it must use the record it is given; calling requests() or posts() from it would lock the
// mutex twice.
bool StandInMcpServer::waitFor(const std::function<bool(const std::vector<StandInMcpRequest>&)>& condition,
                               std::chrono::seconds limit) const {
    std::unique_lock lock(impl->mutex);
    return impl->changed.wait_for(lock, limit, [&] { return condition(impl->received); });
}

void StandInMcpServer::releaseHeld() {
    {
        std::lock_guard lock(impl->mutex);
        // A count, not a flag: requests recorded later start from the new value and are held
        // again.
        ++impl->releases;
    }
    impl->changed.notify_all();
}

// A later call with an old id gets 404 until the client initializes again; ping needs no session.
void StandInMcpServer::dropSessions() {
    std::lock_guard lock(impl->mutex);
    impl->sessions.clear();
}

} // namespace testsupport
