#pragma once
// McpHandler — the application's Model Context Protocol endpoint on /mcp:
// JSON-RPC 2.0 over HTTP, one message per POST, answered with one JSON body.
//
// POST, in this order; the first step that applies answers:
//   guard       host, origin, content type            403/400 {"error":{code,message}}, "mcp.rejected"
//   token       Authorization: Bearer <API token>     401 {"error": text}, "mcp.unauthorized"
//   Accept      must admit application/json            406, "mcp.protocol_errors"
//   version     MCP-Protocol-Version, when sent, must be supported; an
//               initialize request is exempt (it negotiates)   400, -32022, null id
//   body        present, JSON, not an array, a request envelope with
//               jsonrpc "2.0" and a method               200 with -32700 / -32600
//   responses   a client's JSON-RPC response (id and result or error, no
//               method) and notifications                 202, no body
//   discover    "server/discover"                         200, no session needed
//   _meta       params._meta["io.modelcontextprotocol/protocolVersion"], when
//               a string, must be supported               400, -32022, the request's id
//   session     Mcp-Session-Id must be live, except for initialize and ping
//                                                         404 {"error":"Session not found or expired"}
//   dispatch    the method table (McpHandlerDispatch.cpp), 200; initialize
//               adds the Mcp-Session-Id header
// The server's front door counts "mcp.requests" and applies the guard and the
// token before the body is read; they are applied here again so the endpoint
// stands on its own.
//
// GET: guard and token as above; an unknown session gets 404 {"error":
// "Session not found"}; a live one 405 with Allow "POST, DELETE": this endpoint
// offers no stream of server messages, and a stream that ended after one frame
// would make clients reconnect to it again and again.
// DELETE: guard and token; ends the named session; 200 without body.
//
// After a request or answer of largeMessageBytes or more, the memory freed
// meanwhile goes back to the system, so it doesn't stay with the pool thread.
//
// Threads: each request runs on a handler thread of its own; the handler
// keeps no mutable state but the session manager, an actor.

#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/McpEndpoint.hpp"
#include "Trovix/mcp/JsonRpc.hpp"
#include "Trovix/mcp/McpSessionManager.hpp"
#include "Trovix/mcp/McpTools.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::mcp {

class McpHandler final : public api::McpEndpoint {
public:
    /// The result of one method: its result object or its JSON-RPC error.
    using MethodOutcome = std::variant<AnyCodableValue, JsonRpcError>;

    struct Dispatched {
        JsonRpcResponse response;
        std::optional<std::string> sessionId; ///< initialize only
    };

    /// Check interval and probe limit of watched tool calls.
    static constexpr double watchdogCheckEverySeconds = 5;
    static constexpr double watchdogProbeLimitSeconds = 2;
    /// The largest tool result sent, as compact JSON. Clients read a message
    /// of at most 10 MiB (the official SDK's stdio reader refuses more, and
    /// the bridge passes on at most 9 MiB); a larger result is replaced by an
    /// error result saying how to ask for less.
    static constexpr std::size_t maxToolResultBytes = 8 * 1024 * 1024;
    /// A request or answer of this size or more is followed by handing the
    /// memory freed meanwhile back to the system (Platform/MemoryRelease.hpp).
    static constexpr std::size_t largeMessageBytes = 4 * 1024 * 1024;
    /// Bounds of the resource answers.
    static constexpr std::size_t maxListedResources = 50;
    static constexpr std::size_t maxResourceCharacters = 120000;

    /// A handler over the server's context, serving `tools` (none when null).
    McpHandler(api::McpEndpointContext context, std::shared_ptr<McpTools> tools);

    /// For ApiServerOptions::makeMcpEndpoint.
    static std::function<std::shared_ptr<api::McpEndpoint>(const api::McpEndpointContext&)>
    factory(std::shared_ptr<McpTools> tools);

    api::ApiResponse handlePost(const api::ApiRequest& request) override;
    api::ApiResponse handleEventStream(const api::ApiRequest& request) override;
    api::ApiResponse handleDelete(const api::ApiRequest& request) override;

    /// True when an Accept value admits a JSON answer (application/json,
    /// application/* or */*; an empty list admits anything).
    static bool acceptsJson(std::string_view accept);
    /// params._meta["io.modelcontextprotocol/protocolVersion"] when it is a string.
    static std::optional<std::string> metaProtocolVersion(const JsonRpcRequest& request);
    /// The instructions of initialize and server/discover; built once per process.
    static const std::string& serverInstructions();
    /// Requests of these methods need no session.
    static const std::set<std::string, std::less<>>& sessionlessMethods();
    /// Read-only tools that don't use the main thread and so run unwatched.
    static const std::set<std::string, std::less<>>& watchdogExemptTools();

    /// Answers one accepted request (McpHandlerDispatch.cpp).
    Dispatched dispatch(const JsonRpcRequest& request, const JsonRpcId& id);

private:
    api::ApiResponse answerPost(const api::ApiRequest& request);
    std::optional<api::ApiResponse> checkOrigin(const api::ApiRequest& request) const;
    std::optional<api::ApiResponse> checkBearer(const api::ApiRequest& request) const;
    void handleNotification(const JsonRpcRequest& request);
    JsonRpcResponse discoveryResult(const JsonRpcId& id) const;
    api::ApiResponse successResponse(const Dispatched& dispatched) const;
    static api::ApiResponse errorResponse(const std::optional<JsonRpcId>& id, const JsonRpcError& error, int status);

    // Methods (McpHandlerDispatch.cpp).
    std::string serverVersion() const;
    std::pair<AnyCodableValue, std::string> handleInitialize(const std::optional<AnyCodableValue::Object>& params);
    AnyCodableValue handleToolsList() const;
    MethodOutcome handleToolsCall(const std::optional<AnyCodableValue::Object>& params);
    AnyCodableValue handlePromptsList() const;
    MethodOutcome handlePromptsGet(const std::optional<AnyCodableValue::Object>& params) const;
    McpToolResult runTool(const McpToolDefinition& tool, std::shared_ptr<const AnyCodableValue::Object> arguments);
    std::vector<McpToolDefinition> servedTools() const;
    std::int64_t elapsedMilliseconds(platform::Instant start) const;

    // Resources (McpHandlerResources.cpp).
    AnyCodableValue handleResourcesList() const;
    MethodOutcome handleResourcesRead(const std::optional<AnyCodableValue::Object>& params) const;

    const api::McpEndpointContext context;
    const std::shared_ptr<McpTools> tools;
    const api::ApiAuthManager auth;
    McpSessionManager sessions;
};

} // namespace trovix::mcp
