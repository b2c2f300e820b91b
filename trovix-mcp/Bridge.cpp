// Bridge.cpp — input dispatch, discovery, forwarding and reply mapping of the
// bridge (see Bridge.hpp).
//
// Requests to the application (POST /mcp):
//   Content-Type: application/json
//   Accept: application/json, text/event-stream
//   Authorization: Bearer <token>      only to a port whose listener passed the
//                                      discovery challenge (InfoChallenge.hpp)
//   Mcp-Session-Id: <id>               when a session is known
//   body: the client's message as read (a batch is posted message by message)
// Replies: 200 with a JSON or event-stream body; 202 without body for
// notifications and client responses; 401 token refused; 403 host refused;
// 404 session unknown (the application restarted).
//
// Invariants:
//  (1) A request that may have reached the application is never posted again,
//      except after a 404, which the application sends before acting on it.
//  (2) A cancellation applies to the requests with that id that were read
//      before it and are not done yet; a request read after it is served.
//  (3) Every request ends in exactly one output line, except a cancelled one,
//      which ends in none; notifications end in none.
//  (4) A reply longer than JsonRpc::maxLineBytes is not passed on: the
//      request is answered with an error, which the client can read.

#include "trovix-mcp/Bridge.hpp"

#include "trovix-mcp/InfoChallenge.hpp"

#include <cerrno>
#include <unistd.h>

namespace trovix::bridge {

namespace {

constexpr auto probeTimeout = std::chrono::milliseconds(500);
constexpr auto mcpTotalTimeout = std::chrono::milliseconds(300'000);
constexpr auto mcpIdleTimeout = std::chrono::seconds(60);
constexpr auto drainLimit = std::chrono::milliseconds(5000);
constexpr const char* bundlePrefix = "software.velmar.";
constexpr const char* initializedNotification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

constexpr const char* appHint = ". Is the app running and the API server enabled?";
constexpr const char* authenticationText =
    "Authentication failed. Re-run the Claude Desktop setup in Trovix preferences.";
constexpr const char* refusedText = "Trovix refused the request. Check TRVX_HOST \u2014 the app only accepts loopback "
                                    "names unless LAN access is switched on.";
constexpr const char* sessionText =
    "MCP session could not be re-established. Restart Trovix and check that the API server is enabled.";

// The text, followed by what the application said when it said anything.
std::string append(const std::optional<std::string>& detail, const std::string& text) {
    if (!detail || detail->empty()) return text;
    return text + " Server said: " + *detail;
}

// Whether an /api/v1/info body names this maker's bundle and the probed port.
bool isOurApp(const std::string& body, std::uint16_t port) {
    const Json info = Json::parse(body, nullptr, false);
    if (info.is_discarded() || !info.is_object()) return false;
    auto bundle = info.find("bundle_id");
    if (bundle == info.end() || !bundle->is_string() || !bundle->get<std::string>().starts_with(bundlePrefix))
        return false;
    auto reported = info.find("port");
    return reported != info.end() && reported->is_number_integer() && reported->get<std::int64_t>() == port;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the reader has gone; nothing more can be told
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

Bridge::Bridge(Config c, Streams s) : config(std::move(c)), streams(s) {}

// --- input ------------------------------------------------------------------

bool Bridge::run() {
    std::string buffer;
    std::size_t lineStart = 0; // first byte of the line not yet complete
    std::size_t scanFrom = 0;  // where to look for the next line feed
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(streams.input, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(block, static_cast<std::size_t>(n));
        for (;;) {
            const auto lineFeed = buffer.find('\n', scanFrom);
            if (lineFeed == std::string::npos) break;
            accept(std::string_view(buffer).substr(lineStart, lineFeed - lineStart));
            lineStart = scanFrom = lineFeed + 1;
        }
        scanFrom = buffer.size();
        buffer.erase(0, lineStart);
        scanFrom -= lineStart;
        lineStart = 0;
    }
    // A last line without a line feed is still a line.
    accept(buffer);
    return work.waitUntilDone(drainLimit);
}

// Runs on the reading thread, in input order: requests are registered and
// cancellations applied here, so a cancellation always finds the requests that
// were read before it.
void Bridge::accept(std::string_view raw) {
    const std::string_view line = trimWhitespace(raw);
    if (line.empty()) return;
    auto job = std::make_shared<Job>(Job{Incoming::parse(std::string(line)), {}});
    for (const auto& message : job->incoming.messages) {
        if (message.method == "notifications/cancelled") cancelLocally(message);
        Ticket ticket;
        if (auto key = Message::idKey(message.id)) {
            ticket = std::make_shared<Tracked>();
            std::lock_guard lock(tasksLock);
            requests.emplace(*key, ticket);
        }
        job->tickets.push_back(std::move(ticket));
    }
    work.submit([this, job] { handle(*job); });
}

void Bridge::handle(const Job& job) {
    const auto& messages = job.incoming.messages;
    switch (job.incoming.kind) {
    case Incoming::Kind::single:
        emit(routeTracked(messages.front(), job.tickets.front()));
        return;
    case Incoming::Kind::batch: {
        std::vector<std::string> replies;
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (auto reply = routeTracked(messages[i], job.tickets[i])) replies.push_back(std::move(*reply));
        emit(JsonRpc::batchLine(replies));
        return;
    }
    case Incoming::Kind::emptyBatch:
        emit(JsonRpc::errorLine(std::nullopt, JsonRpc::invalidRequest, "Invalid Request: empty batch"));
        return;
    case Incoming::Kind::malformed:
        emit(JsonRpc::errorLine(std::nullopt, JsonRpc::parseError, "Parse error: input is not valid JSON"));
        return;
    }
}

// Routes one message and then ends its tracking, before its reply is written.
std::optional<std::string> Bridge::routeTracked(const Message& message, const Ticket& ticket) {
    std::optional<std::string> reply;
    try {
        reply = route(message, ticket.get());
    } catch (const std::exception& error) {
        reply = failure(message, JsonRpc::internalError, std::string("Internal bridge error: ") + error.what());
    }
    if (ticket) {
        std::lock_guard lock(tasksLock);
        const auto [first, last] = requests.equal_range(*Message::idKey(message.id));
        for (auto it = first; it != last; ++it)
            if (it->second == ticket) {
                requests.erase(it);
                break;
            }
    }
    return reply;
}

std::optional<std::string> Bridge::route(const Message& message, Tracked* ticket) {
    if (message.method == "initialize") return performInitialize(message, ticket);
    handshake.waitUntilIdle();
    if (message.method == "notifications/cancelled") {
        // Already applied locally when read; the application hears of it too.
        send(message.raw, nullptr, currentSessionId());
        return std::nullopt;
    }
    return respond(message, exchange(message, ticket));
}

std::optional<std::string> Bridge::performInitialize(const Message& message, Tracked* ticket) {
    HandshakeScope scope(handshake);
    {
        std::lock_guard lock(stateLock);
        cachedInitialize = message.raw;
        sessionId.reset();
    }
    Outcome outcome = send(message.raw, ticket, std::nullopt);
    if (outcome.kind == Outcome::Kind::transport && !outcome.requestSent && forgetPort())
        outcome = send(message.raw, ticket, std::nullopt);
    return respond(message, outcome);
}

// --- forwarding -------------------------------------------------------------

Bridge::Outcome Bridge::exchange(const Message& message, Tracked* ticket) {
    auto usedSession = currentSessionId();
    Outcome outcome = send(message.raw, ticket, usedSession);

    // A request that never reached the application (the port went away) is
    // sent once more after a new discovery; one that may have reached it is not.
    if (outcome.kind == Outcome::Kind::transport && !outcome.requestSent && forgetPort()) {
        usedSession = currentSessionId();
        outcome = send(message.raw, ticket, usedSession);
    }

    // The application no longer knows the session: it restarted. Replay the
    // client's initialize and send the request again under the new session.
    if (outcome.kind == Outcome::Kind::http && outcome.status == 404) {
        const auto session = reestablishSession(usedSession);
        if (!session) return outcome;
        return send(message.raw, ticket, session);
    }
    return outcome;
}

// The session to send under after a 404 for `usedSession`: the one another
// request has set up meanwhile, or a new one from replaying the client's
// initialize; nullopt when neither is to be had. Other messages wait at the
// handshake gate meanwhile; the caller's own resend happens after it opens.
std::optional<std::string> Bridge::reestablishSession(const std::optional<std::string>& usedSession) {
    std::lock_guard replay(replayLock);
    if (auto current = currentSessionId(); current && current != usedSession) return current;
    std::optional<std::string> initialize;
    {
        std::lock_guard lock(stateLock);
        initialize = cachedInitialize;
    }
    if (!initialize) return std::nullopt;
    HandshakeScope scope(handshake);
    const Outcome replayed = send(*initialize, nullptr, std::nullopt);
    if (replayed.kind != Outcome::Kind::http || replayed.status != 200 || !replayed.sessionId) return std::nullopt;
    {
        std::lock_guard lock(stateLock);
        sessionId = replayed.sessionId;
    }
    send(initializedNotification, nullptr, replayed.sessionId);
    log("session re-established after app restart");
    return replayed.sessionId;
}

// Forgets the remembered port; false when none was remembered (another
// request has already forgotten it).
bool Bridge::forgetPort() {
    std::lock_guard lock(portLock);
    if (!resolvedPort) return false;
    resolvedPort.reset();
    return true;
}

Bridge::Outcome Bridge::send(const std::string& body, Tracked* ticket, const std::optional<std::string>& session) {
    Outcome outcome;
    const Resolution resolution = resolvePort();
    if (!resolution.port) {
        outcome.kind = resolution.unproven ? Outcome::Kind::unproven : Outcome::Kind::unreachable;
        return outcome;
    }
    const auto url = config.endpoint(*resolution.port);
    if (!url) {
        outcome.kind = Outcome::Kind::unusableEndpoint;
        outcome.text = "invalid endpoint URL for " + config.host + ":" + std::to_string(*resolution.port);
        return outcome;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream",
                       "Authorization: Bearer " + config.token};
    if (session) request.headers.push_back("Mcp-Session-Id: " + *session);
    request.body = body;
    request.totalTimeout = mcpTotalTimeout;
    request.idleTimeout = mcpIdleTimeout;
    auto transfer = std::make_shared<HttpTransfer>(std::move(request));

    if (ticket) {
        std::lock_guard lock(tasksLock);
        if (ticket->cancelled) {
            outcome.kind = Outcome::Kind::cancelled;
            return outcome;
        }
        ticket->transfers.push_back(transfer);
    }
    HttpResult result = transfer->perform();
    if (ticket) {
        std::lock_guard lock(tasksLock);
        std::erase(ticket->transfers, transfer);
    }

    switch (result.kind) {
    case HttpResult::Kind::cancelled:
        outcome.kind = Outcome::Kind::cancelled;
        break;
    case HttpResult::Kind::failed:
        outcome.kind = Outcome::Kind::transport;
        outcome.text = result.error;
        outcome.requestSent = result.requestSent;
        break;
    case HttpResult::Kind::response:
        outcome.kind = Outcome::Kind::http;
        outcome.status = result.status;
        outcome.body = std::move(result.body);
        if (auto it = result.headers.find("content-type"); it != result.headers.end()) outcome.contentType = it->second;
        if (auto id = result.header("mcp-session-id"); !id.empty()) outcome.sessionId = id;
        break;
    }
    return outcome;
}

void Bridge::cancelLocally(const Message& message) {
    if (!message.params || !message.params->is_object()) return;
    auto requestId = message.params->find("requestId");
    if (requestId == message.params->end()) return;
    const auto key = Message::idKey(requestId->is_null() ? std::nullopt : std::optional<Json>(*requestId));
    if (!key) return;
    std::vector<std::shared_ptr<HttpTransfer>> running;
    {
        std::lock_guard lock(tasksLock);
        const auto [first, last] = requests.equal_range(*key);
        for (auto it = first; it != last; ++it) {
            it->second->cancelled = true;
            running.insert(running.end(), it->second->transfers.begin(), it->second->transfers.end());
        }
    }
    for (const auto& transfer : running) transfer->cancel();
    log("cancelled request " + *key + " (" + std::to_string(running.size()) + " in flight)");
}

// --- discovery --------------------------------------------------------------

Bridge::Resolution Bridge::resolvePort() {
    std::lock_guard lock(portLock);
    if (resolvedPort) return {resolvedPort, false};
    Resolution resolution;
    for (const auto port : config.portChain) {
        const auto url = config.infoEndpoint(port);
        if (!url) continue;
        switch (probe(*url, port)) {
        case Probe::passed:
            resolvedPort = port;
            log("using port " + std::to_string(port));
            return {port, false};
        case Probe::unproven:
            resolution.unproven = true;
            break;
        case Probe::failed:
            break;
        }
    }
    return resolution;
}

// The probe carries a fresh challenge and no token: the token goes only to a
// listener whose answer proves it already holds it.
Bridge::Probe Bridge::probe(const std::string& url, std::uint16_t port) {
    const std::string challenge = InfoChallenge::newChallenge();
    HttpRequest request;
    request.url = url;
    request.headers = {std::string(InfoChallenge::challengeHeader) + ": " + challenge};
    request.totalTimeout = probeTimeout;
    const HttpResult result = HttpTransfer(std::move(request)).perform();
    if (result.kind != HttpResult::Kind::response || result.status != 200 || result.body.empty() ||
        !isOurApp(result.body, port))
        return Probe::failed;
    const std::string proof = result.header("x-trovix-proof");
    return InfoChallenge::verify(config.token, challenge, port, proof) ? Probe::passed : Probe::unproven;
}

// --- replies ----------------------------------------------------------------

std::optional<std::string> Bridge::respond(const Message& message, const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::http: {
        if (outcome.sessionId) {
            std::lock_guard lock(stateLock);
            sessionId = outcome.sessionId;
        }
        const int status = outcome.status;
        if (status == 202) return std::nullopt;
        if (status == 401)
            return failure(message, JsonRpc::refused, append(JsonRpc::detail(outcome.body), authenticationText));
        if (status == 403)
            return failure(message, JsonRpc::refused, append(JsonRpc::detail(outcome.body), refusedText));
        if (status == 404) return failure(message, JsonRpc::refused, sessionText);
        if (outcome.body.empty()) {
            if (status < 400) return std::nullopt;
            return failure(message, JsonRpc::internalError, "HTTP " + std::to_string(status) + " with empty body");
        }
        // An error status passes on only a JSON-RPC reply: the server's own error
        // bodies (a refused size, say) are no answer the client could match.
        auto line = JsonRpc::line(outcome.body, outcome.contentType);
        if (line && (status < 400 || JsonRpc::isJsonRpc(*line))) {
            if (line->size() <= JsonRpc::maxLineBytes) return line;
            const std::string size = std::to_string(line->size());
            log("reply of " + size + " bytes too long to pass on");
            return failure(message, JsonRpc::internalError,
                           "Trovix answered with " + size +
                               " bytes, more than an MCP client reads in one message "
                               "(limit " +
                               std::to_string(JsonRpc::maxLineBytes) +
                               " bytes). Ask for less: one page at a time (page), fewer documents per call, or a "
                               "file through save_to_path.");
        }
        log("dropping non JSON-RPC body (HTTP " + std::to_string(status) + ", " + std::to_string(outcome.body.size()) +
            " bytes)");
        return failure(message, JsonRpc::internalError,
                       append(JsonRpc::detail(outcome.body),
                              "Trovix answered HTTP " + std::to_string(status) + " with a body that is not JSON-RPC."));
    }
    case Outcome::Kind::transport:
        return failure(message, JsonRpc::unreachable, "Cannot reach Trovix: " + outcome.text + appHint);
    case Outcome::Kind::unusableEndpoint:
        return failure(message, JsonRpc::internalError, "Internal bridge error: " + outcome.text);
    case Outcome::Kind::cancelled:
        return std::nullopt;
    case Outcome::Kind::unreachable: {
        std::string tried;
        for (const auto port : config.portChain) tried += (tried.empty() ? "" : ", ") + std::to_string(port);
        return failure(message, JsonRpc::unreachable,
                       "Cannot reach Trovix on " + config.host + " (tried " + tried + ")" + appHint);
    }
    case Outcome::Kind::unproven:
        // Something answers as Trovix but can't show it holds our token: either
        // the token changed in the app, or it isn't Trovix. Setting up again
        // cures the first; the token went nowhere either way.
        return failure(message, JsonRpc::refused, authenticationText);
    }
    return std::nullopt;
}

std::optional<std::string> Bridge::failure(const Message& message, int code, const std::string& text) {
    if (message.id) return JsonRpc::errorLine(message.id, code, text);
    log(message.method.value_or("notification") + " failed: " + text);
    return std::nullopt;
}

std::optional<std::string> Bridge::currentSessionId() {
    std::lock_guard lock(stateLock);
    return sessionId;
}

// --- output -----------------------------------------------------------------

void Bridge::log(const std::string& text) {
    writeAll(streams.log, "[trovix-mcp] " + text + "\n");
}

void Bridge::emit(const std::optional<std::string>& line) {
    if (!line) return;
    const std::string whole = *line + "\n";
    std::lock_guard lock(outLock);
    writeAll(streams.output, whole);
}

} // namespace trovix::bridge
