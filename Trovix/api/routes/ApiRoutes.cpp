#include "Trovix/api/routes/ApiRoutes.hpp"

namespace trovix::api {

void registerRoutes(ApiRouter& router, const RouteHandlers& handlers) {
    using M = HttpMethod;
    const HealthHandler health = handlers.health;
    const StatusHandler status = handlers.status;
    const DiagnosticsHandler diagnostics = handlers.diagnostics;
    const auto actualPort = handlers.actualPort;

    router.add(M::get, "/api/v1/health", [health](const ApiRequest&) { return health.health(); });
    router.add(M::get, "/api/v1/info", [health](const ApiRequest& request) { return health.info(request); });
    router.add(M::get, "/api/v1/status", [status](const ApiRequest&) { return status.status(); });
    router.add(M::get, "/api/v1/updates/check", [status](const ApiRequest&) { return status.checkForUpdate(); });
    router.add(M::get, "/api/v1/diagnostics",
               [diagnostics](const ApiRequest& request) { return diagnostics.diagnostics(request); });
    router.add(M::get, "/api/v1/diagnostics/events",
               [diagnostics](const ApiRequest& request) { return diagnostics.events(request); });
    router.add(M::get, "/api/v1/openapi.yaml", [](const ApiRequest&) { return StatusHandler::openApiDocument(); });
    router.add(M::get, "/api/v1/docs",
               [actualPort](const ApiRequest&) { return StatusHandler::docsPage(actualPort()); });
    if (const auto mcp = handlers.mcp) {
        router.add(M::post, "/mcp", [mcp](const ApiRequest& request) { return mcp->handlePost(request); });
        router.add(M::get, "/mcp", [mcp](const ApiRequest& request) { return mcp->handleEventStream(request); });
        router.add(M::delete_, "/mcp", [mcp](const ApiRequest& request) { return mcp->handleDelete(request); });
    }
}

} // namespace trovix::api
