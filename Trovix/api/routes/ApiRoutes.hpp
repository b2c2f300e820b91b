#pragma once
// The route table of the local API: every route bound to the operation that
// answers it, registered once while the server is made and never changed.
// The router tries routes in this order and the first match answers, so a
// literal path must come before a parameter that would catch it
// ("/api/v1/documents/by-path" before "/api/v1/documents/:id").
//
// The table follows one fixed order; a route is added at its place in that
// order when its handler exists. Today:
//   GET /api/v1/health, GET /api/v1/info                       HealthHandler
//   POST /api/v1/search (search lane), GET /api/v1/documents/:id/text   SearchHandler
//   /api/v1/folders…                                           FolderHandler
//   /api/v1/documents/by-path, /:id, /:id/thumbnail, /:id/ocr-rects,
//     DELETE /:id, POST /bulk/delete                           DocumentHandler
//   POST /api/v1/documents/upload, GET /:id/file               DocumentFileHandler (indexWait 4 s;
//                                                              the upload's body streamed, its head checked)
//   /api/v1/processing/…, /folders/:id/processing, /rescan,
//     /documents/:id/reprocess                                 ProcessingHandler
//   GET /api/v1/settings, GET and PATCH /settings/search, /processing,
//     /appearance, /sharing, GET /settings/server, /file-types  SettingsHandler
//   GET /api/v1/status, GET /api/v1/updates/check              StatusHandler
//   GET /api/v1/diagnostics, GET /api/v1/diagnostics/events    DiagnosticsHandler
//   POST /api/v1/export (search lane)                          ExportHandler
//   the 29 mail routes /api/v1/mail/… (order in MailHandler.hpp;
//     GET /mail/search in the search lane; POST /mail/attachments
//     with its body streamed and its head checked)           MailHandler
//   GET /api/v1/cloud/status, /cloud/items, POST /cloud/sync   CloudHandler
//   GET /api/v1/mobile/status, /mobile/devices,
//     POST /mobile/sync, /mobile/confirm-pairing               MobileSyncHandler
//   GET /api/v1/openapi.yaml, GET /api/v1/docs                 StatusHandler (static)
//   the application's own routes (/api/v1/ui/…, /api/v1/alerts, /api/v1/debug/…,
//     /api/v1/scans/…), when it adds any, all in the window lane
//   POST, GET, DELETE /mcp                                     the MCP endpoint, when there is one
// Every other request is answered by the router: 405 with Allow when its path
// is served with other methods, else 404.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/endpoints/DiagnosticsHandler.hpp"
#include "Trovix/api/endpoints/HealthHandler.hpp"
#include "Trovix/api/endpoints/StatusHandler.hpp"
#include "Trovix/api/mail/MailApiHost.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/api/server/McpEndpoint.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace trovix::api {

/// The handler values the routes hold, bound once at registration.
struct RouteHandlers {
    HealthHandler health; ///< its vault is the one SettingsHandler asks whether a token is set
    StatusHandler status;
    DiagnosticsHandler diagnostics;
    std::function<std::uint16_t()> actualPort;
    std::shared_ptr<McpEndpoint> mcp; ///< may be null
    DocumentApiContext documents;
    /// Adds the application's own routes; may be empty.
    std::function<void(ApiRouter&)> appRoutes;
    MailApiContext mail;
    /// The folders shared with the phone; null: none are shared.
    std::shared_ptr<mobile::MobileSharedFolders> mobileFolders;
};

/// Appends the table's routes to `router`, in the table's order.
void registerRoutes(ApiRouter& router, const RouteHandlers& handlers);

} // namespace trovix::api
