// McpHandler.cpp — the HTTP side of the MCP endpoint: the checks of POST, GET
// and DELETE and the responses they build (see McpHandler.hpp).
#include "Trovix/mcp/McpHandler.hpp"

#include "Platform/MemoryRelease.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/mcp/McpLog.hpp"
#include "Trovix/mcp/McpPostBody.hpp"

#include <algorithm>
#include <cctype>

namespace trovix::mcp {
namespace {

using api::ApiRequest;
using api::ApiResponse;

constexpr const char* jsonContentType = "application/json";

// Builds an error outside JSON-RPC, such as {"error":"Session not found"}, for answers that
// concern the HTTP session rather than one message. Errors that answer a message go through
// errorResponse.
ApiResponse flatError(int status, std::string_view message) {
    ApiResponse response;
    response.statusCode = status;
    response.headers["Content-Type"] = jsonContentType;
    response.body = compactJson(nlohmann::json{{"error", message}});
    return response;
}

// Trims only spaces and tabs, at both ends, by narrowing the view; a copy is made once the final
// text is known. " Application/JSON " gives "application/json".
std::string lowercasedTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

// The initializers read this->context because the parameter of the same name has already been
// moved from. They also rely on the member order in the class: context must be declared before
// auth and sessions. The context's vault and scheduler are dereferenced here, so neither may be
// null.
McpHandler::McpHandler(api::McpEndpointContext context, std::shared_ptr<McpTools> tools)
    : context(std::move(context)), tools(std::move(tools)), auth(*this->context.vault),
      sessions(this->context.scheduler->clock()) {}

std::function<std::shared_ptr<api::McpEndpoint>(const api::McpEndpointContext&)>
McpHandler::factory(std::shared_ptr<McpTools> tools) {
    // The lambda holds its own reference to the tools, so they outlive the caller's pointer, and
    // every endpoint it makes shares the same tools object.
    return [tools](const api::McpEndpointContext& context) { return std::make_shared<McpHandler>(context, tools); };
}

const std::set<std::string, std::less<>>& McpHandler::sessionlessMethods() {
    // Allocated once and never destroyed, so a handler thread still running at process exit
    // doesn't meet a dead set. Initialization of a function-local static is thread-safe.
    static const auto* methods = new std::set<std::string, std::less<>>{"initialize", "ping", "server/discover"};
    return *methods;
}

bool McpHandler::acceptsJson(std::string_view accept) {
    bool anyEntry = false;
    std::size_t start = 0;
    while (start <= accept.size()) {
        const std::size_t comma = std::min(accept.find(',', start), accept.size());
        const std::string_view piece = accept.substr(start, comma - start);
        // After the last piece this is size + 1, which ends the loop. Empty pieces, as from ",,",
        // are skipped and don't count as entries.
        start = comma + 1;
        if (piece.empty()) continue;
        anyEntry = true;
        const std::string entry = lowercasedTrimmed(piece.substr(0, piece.find(';')));
        if (entry == "application/json" || entry == "application/*" || entry == "*/*") return true;
    }
    return !anyEntry;
}

// Each level may be missing or of another type: params, _meta, the version. Any of these gives no
// value rather than an error, so the caller treats such a request as one that names no version.
std::optional<std::string> McpHandler::metaProtocolVersion(const JsonRpcRequest& request) {
    if (!request.params) return std::nullopt;
    auto meta = request.params->find("_meta");
    if (meta == request.params->end() || !meta->second.object()) return std::nullopt;
    auto version = meta->second.object()->find("io.modelcontextprotocol/protocolVersion");
    if (version == meta->second.object()->end() || !version->second.string()) return std::nullopt;
    return *version->second.string();
}

// An empty result means the request may go on. A refusal is recorded here with method and status,
// for example "POST /mcp → 403". The LAN setting is asked for on each request rather than kept in
// the handler.
std::optional<ApiResponse> McpHandler::checkOrigin(const ApiRequest& request) const {
    const auto verdict = api::ApiAuthManager::checkHostOriginAndContentType(
        request.method, request.path, request.headers, api::ApiServer::lanAccessAllowed(*context.settings));
    auto refusal = api::ApiAuthManager::guardRefusal(verdict);
    if (refusal)
        context.diagnostics->record("mcp.rejected", std::string(api::wireText(request.method)) + " /mcp → " +
                                                        std::to_string(refusal->statusCode));
    return refusal;
}

// Takes the collector along because, unlike checkOrigin, nothing is recorded here; counting a
// refused token is left to the auth manager.
std::optional<ApiResponse> McpHandler::checkBearer(const ApiRequest& request) const {
    return auth.mcpBearerRefusal(request, *context.diagnostics);
}

// A missing id becomes a default JsonRpcId, the null id, used when the message couldn't be read
// far enough to name one. The HTTP status is the caller's choice, since many JSON-RPC errors
// travel with 200.
ApiResponse McpHandler::errorResponse(const std::optional<JsonRpcId>& id, const JsonRpcError& error, int status) {
    ApiResponse response;
    response.statusCode = status;
    response.headers["Content-Type"] = jsonContentType;
    response.body = JsonRpcResponse::failure(id.value_or(JsonRpcId()), error).encoded();
    return response;
}

// The session header is set only when the dispatch delivered an id. The body is optional because
// encoding can fail; the fallback keeps the request's id so that the client can still match the
// error to its call.
ApiResponse McpHandler::successResponse(const Dispatched& dispatched) const {
    ApiResponse response;
    response.headers["Content-Type"] = jsonContentType;
    if (dispatched.sessionId) response.headers["Mcp-Session-Id"] = *dispatched.sessionId;
    response.body = dispatched.response.encoded();
    if (!response.body) {
        // A result that can't be written (a number that is not finite) must not
        // reach the client as an empty success.
        mcpLog("Antwort nicht kodierbar: " + dispatched.response.id.json().dump());
        response.body = JsonRpcResponse::failure(dispatched.response.id,
                                                 JsonRpcError{JsonRpcErrorCode::internalError, "Internal error", {}})
                            .encoded();
    }
    return response;
}

// A notification gets no JSON-RPC answer, so it is only counted and logged. An unknown one isn't
// an error; answerPost replies 202 either way.
void McpHandler::handleNotification(const JsonRpcRequest& request) {
    context.diagnostics->increment("mcp.notifications");
    if (request.method == "notifications/initialized")
        mcpLog("Client initialized");
    else if (request.method == "notifications/cancelled")
        mcpLog("Client cancelled request");
    else
        mcpLog("Unknown notification: " + request.method);
}

// Lists the supported versions so that a client can pick one before it has a session. The result
// is built from constants and the server's own data, so it needs nothing from the request but its
// id.
JsonRpcResponse McpHandler::discoveryResult(const JsonRpcId& id) const {
    AnyCodableValue::Array versions;
    for (std::string_view version : McpProtocol::supportedVersions) versions.emplace_back(std::string(version));
    return JsonRpcResponse::success(
        id, AnyCodableValue::Object{
                {"serverInfo", AnyCodableValue::Object{{"name", "Trovix"}, {"version", serverVersion()}}},
                {"protocolVersions", std::move(versions)},
                {"instructions", serverInstructions()},
            });
}

// Wraps answerPost so that its local copies are destroyed before the memory is released; releasing
// inside it would come too early. A missing body counts as small. The limit is 4,194,304 bytes,
// and either request or response reaching it is enough.
ApiResponse McpHandler::handlePost(const ApiRequest& request) {
    ApiResponse response = answerPost(request);
    // The copies of a large message (parsed, decoded, the tool's own) are
    // gone by now; handed back, they don't stay with this pool thread.
    const auto large = [](const std::optional<std::string>& body) { return body && body->size() >= largeMessageBytes; };
    if (large(request.body) || large(response.body)) platform::releaseFreedMemory();
    return response;
}

// Each check returns at once, so their order decides which error a client sees when several things
// are wrong. Origin and token come first, before the body is parsed.
ApiResponse McpHandler::answerPost(const ApiRequest& request) {
    if (auto refusal = checkOrigin(request)) return *refusal;
    if (auto refusal = checkBearer(request)) return *refusal;

    // A request without an Accept header passes; only a header that is present and admits no JSON
    // is refused.
    if (auto accept = request.header("accept"); accept && !acceptsJson(*accept)) {
        context.diagnostics->record("mcp.protocol_errors", "Accept: " + *accept);
        return ApiResponse::error(406, "bad_request", "MCP responds with application/json.");
    }

    // A view into the request, not a copy; a missing body becomes an empty view. The body is read
    // before the version check because that check has to know whether the message is an
    // initialize.
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
    const McpPostBody message = McpPostBody::read(body);

    // An initialize negotiates the version itself, whatever header a client
    // kept from an earlier session.
    if (auto version = request.header("mcp-protocol-version");
        version && !McpProtocol::isSupported(*version) && !message.initialize) {
        context.diagnostics->record("mcp.protocol_errors", "MCP-Protocol-Version: " + *version);
        // Answered with the null id even though the body has been read: the refusal concerns the
        // header, not the message.
        return errorResponse(std::nullopt, JsonRpcError::unsupportedProtocolVersion(*version), 400);
    }

    const std::string byteCount = std::to_string(body.size());
    // Shared by client responses and notifications, neither of which may get a JSON-RPC answer:
    // 202 with no body.
    const auto accepted = [] {
        ApiResponse answer;
        answer.statusCode = 202;
        answer.headers["Content-Type"] = jsonContentType;
        return answer;
    };
    const JsonRpcRequest& rpc = message.request;
    // Every kind but request returns from inside the switch, so the code after it can count on a
    // complete request. Faulty messages get status 200, with the fault in the JSON-RPC error.
    switch (message.kind) {
    case McpPostBody::Kind::empty:
        context.diagnostics->record("mcp.protocol_errors", "POST /mcp ohne Body");
        return errorResponse(std::nullopt, JsonRpcError{JsonRpcErrorCode::parseError, "Parse error", {}}, 200);
    case McpPostBody::Kind::unreadable:
        context.diagnostics->record("mcp.protocol_errors", "POST /mcp mit unlesbarem JSON (" + byteCount + " Bytes)");
        return errorResponse(std::nullopt, JsonRpcError{JsonRpcErrorCode::parseError, "Parse error", {}}, 200);
    case McpPostBody::Kind::batch:
        context.diagnostics->record("mcp.protocol_errors", "Batch-Request abgelehnt");
        return errorResponse(std::nullopt,
                             JsonRpcError{JsonRpcErrorCode::invalidRequest, "JSON-RPC batching is not supported", {}},
                             200);
    case McpPostBody::Kind::clientResponse:
        mcpLog("Client response accepted");
        return accepted();
    case McpPostBody::Kind::invalidEnvelope:
        context.diagnostics->record("mcp.protocol_errors",
                                    "POST /mcp ohne gültigen JSON-RPC-Umschlag (" + byteCount + " Bytes)");
        return errorResponse(std::nullopt, JsonRpcError{JsonRpcErrorCode::invalidRequest, "Invalid Request", {}}, 200);
    case McpPostBody::Kind::wrongEnvelope:
        context.diagnostics->record("mcp.protocol_errors",
                                    "Ungültiger Umschlag: jsonrpc=" + rpc.jsonrpc + ", method='" + rpc.method + "'");
        // Here the envelope was readable, so the error can carry the message's own id, unlike the
        // cases above.
        return errorResponse(rpc.id, JsonRpcError{JsonRpcErrorCode::invalidRequest, "Invalid Request", {}}, 200);
    case McpPostBody::Kind::notification:
        // Notifications leave here, before the _meta and session checks, so they are accepted
        // whatever session they name.
        handleNotification(rpc);
        return accepted();
    case McpPostBody::Kind::request:
        break;
    }
    // Relies on McpPostBody giving the kind request only to messages with an id; a message without
    // one is a notification.
    const JsonRpcId id = *rpc.id;

    // Answered before the _meta check on purpose of order: a client naming an unsupported version
    // can still learn which ones are supported.
    if (rpc.method == "server/discover") return successResponse(Dispatched{discoveryResult(id), std::nullopt});

    if (auto version = metaProtocolVersion(rpc); version && !McpProtocol::isSupported(*version)) {
        context.diagnostics->record("mcp.protocol_errors",
                                    "Moderner Erstkontakt (_meta " + *version + ") für " + rpc.method);
        return errorResponse(id, JsonRpcError::unsupportedProtocolVersion(*version), 400);
    }

    // Methods outside the set need a live session. The 404 tells the client to start again with
    // initialize.
    if (!sessionlessMethods().contains(rpc.method)) {
        const auto sessionId = request.header("mcp-session-id");
        if (!sessions.isValid(sessionId)) {
            context.diagnostics->record("mcp.protocol_errors",
                                        "Unbekannte Session \u2014 Client muss initialize wiederholen");
            return flatError(404, "Session not found or expired");
        }
        // The dereference depends on isValid having turned away a missing header, so touch must
        // stay behind that check.
        sessions.touch(*sessionId);
    }

    return successResponse(dispatch(rpc, id));
}

// The session is checked, but not touched as in a POST. A live session still gets 405, whose Allow
// list names the methods this endpoint does serve.
ApiResponse McpHandler::handleEventStream(const ApiRequest& request) {
    if (auto refusal = checkOrigin(request)) return *refusal;
    if (auto refusal = checkBearer(request)) return *refusal;
    if (!sessions.isValid(request.header("mcp-session-id"))) return flatError(404, "Session not found");
    return ApiResponse::methodNotAllowed({api::HttpMethod::post, api::HttpMethod::delete_});
}

// Ending a session doesn't report whether it existed: a missing header or an id already removed
// gets the same empty success, so a client can repeat the call.
ApiResponse McpHandler::handleDelete(const ApiRequest& request) {
    if (auto refusal = checkOrigin(request)) return *refusal;
    if (auto refusal = checkBearer(request)) return *refusal;
    if (auto sessionId = request.header("mcp-session-id")) sessions.removeSession(*sessionId);
    ApiResponse response;
    response.headers["Content-Type"] = jsonContentType;
    return response;
}

} // namespace trovix::mcp
