#pragma once
// The seam between the API server and the MCP host (the Trovix/mcp module,
// which sits beside this one and is linked by the program): the server makes
// one endpoint through ApiServerOptions::makeMcpEndpoint while it registers
// its routes, keeps it for its own lifetime and routes POST, GET and DELETE
// /mcp to it.
//
// Before a /mcp request reaches the endpoint the server's front door has
// counted it ("mcp.requests", POST only), applied the host, origin and
// content-type guard (recording "mcp.rejected") and the MCP bearer check
// (recording "mcp.unauthorized"), so an unauthorised body is never read.

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/mail/MailApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"

#include <cstdint>
#include <functional>

namespace trovix::api {

class ApiTokenVault;
class DiagnosticsCollector;

/// What the server hands to the MCP host. Every pointer outlives the endpoint.
struct McpEndpointContext {
    platform::SettingsStore* settings = nullptr;
    ApiTokenVault* vault = nullptr;
    DiagnosticsCollector* diagnostics = nullptr;
    platform::Scheduler* scheduler = nullptr;
    platform::Executor* mainExecutor = nullptr;
    std::function<AppIdentity()> appIdentity;
    /// The bound port, 0 while not listening.
    std::function<std::uint16_t()> actualPort;
    /// The API's own handlers, in process: an internal request (no headers)
    /// goes to the route that serves its method and path, without the
    /// listener's checks and limits; unknown routes answer 404.
    RouteHandler internalRoutes;
    /// What the document routes work on, for the tools that call the file
    /// transfer directly (an upload's own limit, a download's own answer).
    DocumentApiContext documents;
    /// What the mail routes work on, for the tools that read Mail's message
    /// files themselves (the indexer's locator, the Apple Mail switch).
    MailApiContext mail;
};

/// The MCP endpoint. Each operation answers one request and never throws;
/// any number run at once, each on a handler thread.
class McpEndpoint {
public:
    virtual ~McpEndpoint() = default;
    virtual ApiResponse handlePost(const ApiRequest& request) = 0;
    virtual ApiResponse handleEventStream(const ApiRequest& request) = 0;
    virtual ApiResponse handleDelete(const ApiRequest& request) = 0;
};

} // namespace trovix::api
