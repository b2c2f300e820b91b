/*
 * Fills the router with the routes of the local API, tying a method and path pattern to a small
 * lambda that calls a handler. The handlers are built once from the given parts and copied into
 * the lambdas, so the routes don't refer back to the local variables here. A route may also get a
 * lane and a way to receive its body, in memory or to a file. The order of the calls matters where
 * a fixed path and a pattern overlap, and where the application's routes are moved to the window
 * lane. The application and MCP routes are added only when their parts were given.
 */
#include "Trovix/api/routes/ApiRoutes.hpp"

#include "Trovix/api/documents/DocumentFileHandler.hpp"
#include "Trovix/api/documents/DocumentHandler.hpp"
#include "Trovix/api/documents/ExportHandler.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "Trovix/api/documents/ProcessingHandler.hpp"
#include "Trovix/api/documents/SearchHandler.hpp"
#include "Trovix/api/endpoints/CloudHandler.hpp"
#include "Trovix/api/endpoints/SettingsHandler.hpp"
#include "Trovix/api/mail/MailHandler.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/api/mobile/MobileSyncHandler.hpp"

namespace trovix::api {

// Registers only; the handler methods run later, when a request arrives. The lambdas are not
// mutable and hold copies, so the handler methods they call must be const. Objects the handlers
// reach through raw pointers, such as the settings store, must outlive the router.
void registerRoutes(ApiRouter& router, const RouteHandlers& handlers) {
    using M = HttpMethod;
    const HealthHandler health = handlers.health;
    const StatusHandler status = handlers.status;
    const DiagnosticsHandler diagnostics = handlers.diagnostics;
    // Kept as a function and called when a request needs the port, so the value need not be known
    // while the routes are being registered.
    const auto actualPort = handlers.actualPort;
    const SearchHandler search{handlers.documents};
    const FolderHandler folders{handlers.documents};
    const DocumentHandler documents{handlers.documents};
    const DocumentFileHandler files{handlers.documents, 4.0};
    const ProcessingHandler processing{handlers.documents};
    const ExportHandler exports{handlers.documents};
    const SettingsHandler settings{handlers.documents.settings, health.vault, actualPort};
    const CloudHandler cloud{handlers.documents.settings, handlers.documents.host};
    const MailHandler mails{handlers.mail};

    router.add(M::get, "/api/v1/health", [health](const ApiRequest&) { return health.health(); });
    router.add(M::get, "/api/v1/info", [health](const ApiRequest& request) { return health.info(request); });
    // The search lane is passed to add(), while the body kind is set on the route that add()
    // returns. A new route that reads a JSON body needs such an assignment too.
    router.add(M::post, "/api/v1/search", [search](const ApiRequest& r) { return search.search(r); }, RouteLane::search)
        .body = RouteBody::inMemory();
    // Served by the search handler although the path belongs to documents, and left in the default
    // lane because no lane is passed.
    router.add(M::get, "/api/v1/documents/:id/text", [search](const ApiRequest& r) { return search.documentText(r); });
    router.add(M::get, "/api/v1/folders", [folders](const ApiRequest&) { return folders.listFolders(); });
    // Adding and removing a folder wait until the main thread has done it.
    router
        .add(
            M::post, "/api/v1/folders", [folders](const ApiRequest& r) { return folders.addFolder(r); },
            RouteLane::window)
        .body = RouteBody::inMemory();
    // The method is spelled delete_ because delete is a C++ keyword. No body kind is set: the
    // folder is named by the path.
    router.add(
        M::delete_, "/api/v1/folders/:id", [folders](const ApiRequest& r) { return folders.removeFolder(r); },
        RouteLane::window);
    router.add(M::get, "/api/v1/folders/:id/contents",
               [folders](const ApiRequest& r) { return folders.folderContents(r); });
    router.add(M::get, "/api/v1/folders/:id/stats", [folders](const ApiRequest& r) { return folders.folderStats(r); });
    // "by-path" before ":id", which would take it for an identifier.
    router.add(M::get, "/api/v1/documents/by-path",
               [documents](const ApiRequest& r) { return documents.documentByPath(r); });
    router.add(M::get, "/api/v1/documents/:id", [documents](const ApiRequest& r) { return documents.metadata(r); });
    router.add(M::get, "/api/v1/documents/:id/thumbnail",
               [documents](const ApiRequest& r) { return documents.thumbnail(r); });
    router.add(M::get, "/api/v1/documents/:id/ocr-rects",
               [documents](const ApiRequest& r) { return documents.ocrRects(r); });
    router.add(M::delete_, "/api/v1/documents/:id",
               [documents](const ApiRequest& r) { return documents.removeDocument(r); });
    // A POST, since the documents to delete are named in the body; the single delete above takes
    // its identifier from the path.
    router.add(M::post, "/api/v1/documents/bulk/delete",
               [documents](const ApiRequest& r) { return documents.bulkDelete(r); })
        .body = RouteBody::inMemory();
    // The upload goes to a file instead of memory. The second lambda judges it from the request
    // head and the announced length, without having the content; the first handles the upload
    // itself.
    router.add(M::post, "/api/v1/documents/upload", [files](const ApiRequest& r) { return files.upload(r); }).body =
        RouteBody::toFile([files](const ApiRequest& head, std::uint64_t announced) {
            return files.checkUploadHead(head, announced);
        });
    router.add(M::get, "/api/v1/documents/:id/file", [files](const ApiRequest& r) { return files.download(r); });
    router.add(M::get, "/api/v1/processing/progress", [processing](const ApiRequest&) { return processing.progress(); });
    router.add(M::get, "/api/v1/processing/stats", [processing](const ApiRequest&) { return processing.stats(); });
    // The path lies under folders, but the processing handler answers it, as it does for the
    // rescan below.
    router.add(M::get, "/api/v1/folders/:id/processing",
               [processing](const ApiRequest& r) { return processing.folderProcessing(r); });
    router.add(M::post, "/api/v1/documents/:id/reprocess",
               [processing](const ApiRequest& r) { return processing.reprocessDocument(r); })
        .body = RouteBody::inMemory();
    router.add(M::post, "/api/v1/folders/:id/rescan",
               [processing](const ApiRequest& r) { return processing.rescanFolder(r); });
    router.add(M::get, "/api/v1/settings", [settings](const ApiRequest&) { return settings.allSettings(); });
    // The getters of the settings groups return a plain JSON value, so the lambda wraps it with
    // status 200. The patch methods return a whole ApiResponse and choose their own status. Keep
    // this difference in mind when adding a group.
    router.add(M::get, "/api/v1/settings/search",
               [settings](const ApiRequest&) { return ApiResponse::json(200, settings.searchSettings()); });
    router.add(M::patch, "/api/v1/settings/search",
               [settings](const ApiRequest& r) { return settings.patchSearch(r); })
        .body = RouteBody::inMemory();
    router.add(M::get, "/api/v1/settings/processing",
               [settings](const ApiRequest&) { return ApiResponse::json(200, settings.processingSettings()); });
    router.add(M::patch, "/api/v1/settings/processing",
               [settings](const ApiRequest& r) { return settings.patchProcessing(r); })
        .body = RouteBody::inMemory();
    router.add(M::get, "/api/v1/settings/appearance",
               [settings](const ApiRequest&) { return ApiResponse::json(200, settings.appearanceSettings()); });
    router.add(M::patch, "/api/v1/settings/appearance",
               [settings](const ApiRequest& r) { return settings.patchAppearance(r); })
        .body = RouteBody::inMemory();
    router.add(M::get, "/api/v1/settings/sharing",
               [settings](const ApiRequest&) { return ApiResponse::json(200, settings.sharingSettings()); });
    router.add(M::patch, "/api/v1/settings/sharing",
               [settings](const ApiRequest& r) { return settings.patchSharing(r); })
        .body = RouteBody::inMemory();
    // The server group has a GET route only, so it can't be changed through a PATCH like the
    // groups above.
    router.add(M::get, "/api/v1/settings/server",
               [settings](const ApiRequest&) { return ApiResponse::json(200, settings.serverSettings()); });
    router.add(M::get, "/api/v1/settings/file-types", [settings](const ApiRequest&) { return settings.fileTypes(); });
    router.add(M::get, "/api/v1/status", [status](const ApiRequest&) { return status.status(); });
    router.add(M::get, "/api/v1/updates/check", [status](const ApiRequest&) { return status.checkForUpdate(); });
    router.add(M::get, "/api/v1/diagnostics",
               [diagnostics](const ApiRequest& request) { return diagnostics.diagnostics(request); });
    router.add(M::get, "/api/v1/diagnostics/events",
               [diagnostics](const ApiRequest& request) { return diagnostics.events(request); });
    // Shares the search lane with the document search and the mail search.
    router.add(M::post, "/api/v1/export", [exports](const ApiRequest& r) { return exports.exportDocuments(r); },
               RouteLane::search)
        .body = RouteBody::inMemory();
    // Mail.
    router.add(M::get, "/api/v1/mail/status", [mails](const ApiRequest& r) { return mails.status(r); });
    router.add(M::get, "/api/v1/mail/recent", [mails](const ApiRequest& r) { return mails.recent(r); });
    router.add(M::get, "/api/v1/mail/list", [mails](const ApiRequest& r) { return mails.list(r); });
    router.add(M::get, "/api/v1/mail/inbox", [mails](const ApiRequest& r) { return mails.inbox(r); });
    router.add(M::get, "/api/v1/mail/search", [mails](const ApiRequest& r) { return mails.search(r); },
               RouteLane::search);
    router.add(M::get, "/api/v1/mail/mailboxes", [mails](const ApiRequest& r) { return mails.mailboxes(r); });
    // Of the routes that steer mail indexing, setup alone gets a body kind, because it decodes
    // JSON. Disable and clear-index ignore their request, and reindex reads its restart flag as a
    // parameter.
    router.add(M::post, "/api/v1/mail/setup", [mails](const ApiRequest& r) { return mails.setup(r); }).body =
        RouteBody::inMemory();
    router.add(M::post, "/api/v1/mail/disable", [mails](const ApiRequest& r) { return mails.disable(r); });
    router.add(M::post, "/api/v1/mail/clear-index", [mails](const ApiRequest& r) { return mails.clearIndex(r); });
    router.add(M::post, "/api/v1/mail/reindex", [mails](const ApiRequest& r) { return mails.reindex(r); });
    // Opens the Envelope Index anew for each request, so it reads the Mail root in force at that
    // moment.
    router.add(M::get, "/api/v1/mail/schema", [mails](const ApiRequest& r) { return mails.schema(r); });
    router.add(M::get, "/api/v1/mail/peek", [mails](const ApiRequest& r) { return mails.peek(r); });
    router.add(M::get, "/api/v1/mail/tree", [mails](const ApiRequest& r) { return mails.tree(r); });
    router.add(M::get, "/api/v1/mail/find-emlx", [mails](const ApiRequest& r) { return mails.findEmlx(r); });
    router.add(M::get, "/api/v1/mail/detail", [mails](const ApiRequest& r) { return mails.detail(r); });
    router.add(M::get, "/api/v1/mail/attachments", [mails](const ApiRequest& r) { return mails.attachments(r); });
    // Same path as the GET above; the method tells them apart. The head check is passed as a plain
    // function without a handler object, so it can't use the state of `mails`.
    router.add(M::post, "/api/v1/mail/attachments", [mails](const ApiRequest& r) { return mails.uploadAttachment(r); })
        .body = RouteBody::toFile(&MailHandler::checkAttachmentHead);
    // The registered folders are read on each request, not captured here, so a folder added or
    // removed after registration is taken into account. This is why the lambda holds the file
    // handler as well.
    router
        .add(M::post, "/api/v1/mail/draft",
             [mails, files](const ApiRequest& r) { return mails.draft(r, files.registeredFolders()); })
        .body = RouteBody::inMemory();
    // Each request takes its own store from the pool. The local variable keeps it until body() has
    // returned, since body() works on a reference. Taking the store outside the lambda would hold
    // one for as long as the route exists.
    router.add(M::get, "/api/v1/mail/body", [mails](const ApiRequest& r) {
        const auto index = mail::MailFtsPool::shared().take();
        return mails.body(r, *index);
    });
    router.add(M::get, "/api/v1/mail/metadata", [mails](const ApiRequest& r) { return mails.metadata(r); });
    router.add(M::get, "/api/v1/mail/debug-extract", [mails](const ApiRequest& r) { return mails.debugExtract(r); });
    router.add(M::get, "/api/v1/mail/debug-enumerate",
               [mails](const ApiRequest& r) { return mails.debugEnumerate(r); });
    router.add(M::get, "/api/v1/mail/find-rowid", [mails](const ApiRequest& r) { return mails.findRowid(r); });
    router.add(M::get, "/api/v1/mail/index-status", [mails](const ApiRequest& r) { return mails.indexStatus(r); });
    router.add(M::get, "/api/v1/mail/incomplete", [mails](const ApiRequest& r) { return mails.incomplete(r); });
    // A POST, as it asks for work to be done; the GET above only lists. The cloud job routes below
    // are split in the same way.
    router.add(M::post, "/api/v1/mail/retry-incomplete",
               [mails](const ApiRequest& r) { return mails.retryIncomplete(r); });
    router.add(M::post, "/api/v1/mail/cleanup-stale", [mails](const ApiRequest& r) { return mails.cleanupStale(r); });
    router.add(M::get, "/api/v1/mail/cloud-jobs", [mails](const ApiRequest& r) { return mails.cloudJobs(r); });
    router.add(M::post, "/api/v1/mail/cloud-jobs/retry",
               [mails](const ApiRequest& r) { return mails.retryCloudJobs(r); });
    router.add(M::post, "/api/v1/mail/cloud-jobs/cancel",
               [mails](const ApiRequest& r) { return mails.cancelCloudJobs(r); });
    router.add(M::post, "/api/v1/mail/cloud-jobs/tick",
               [mails](const ApiRequest& r) { return mails.tickCloudWorker(r); });
    router.add(M::get, "/api/v1/cloud/status", [cloud](const ApiRequest&) { return cloud.status(); });
    router.add(M::get, "/api/v1/cloud/items", [cloud](const ApiRequest& r) { return cloud.items(r); });
    router.add(M::post, "/api/v1/cloud/sync", [cloud](const ApiRequest& r) { return cloud.sync(r); }).body =
        RouteBody::inMemory();
    {
        // The mobile handler uses its folders pointer without a null check, so a missing one is
        // replaced by a new object and the routes are registered either way. The variable hides
        // the namespace of the same name inside this block; `mobile::` still works in its
        // initializer because a name before `::` is looked up only among namespaces and types. The
        // settings and the scheduler are passed as raw pointers and stay owned elsewhere.
        const MobileSyncHandler mobile{handlers.mobileFolders ? handlers.mobileFolders
                                                              : std::make_shared<mobile::MobileSharedFolders>(),
                                       handlers.documents.settings, handlers.documents.scheduler};
        router.add(M::get, "/api/v1/mobile/status", [mobile](const ApiRequest&) { return mobile.status(); });
        router.add(M::get, "/api/v1/mobile/devices", [mobile](const ApiRequest&) { return mobile.devices(); });
        router.add(M::post, "/api/v1/mobile/sync", [mobile](const ApiRequest& r) { return mobile.triggerSync(r); })
            .body = RouteBody::inMemory();
        // A successful confirmation keeps its thread for the 1.5 s pause before it answers, so
        // this route should not be moved to a lane where others must not wait.
        router.add(M::post, "/api/v1/mobile/confirm-pairing",
                   [mobile](const ApiRequest& r) { return mobile.confirmPairing(r); })
            .body = RouteBody::inMemory();
    }
    // This document and the page below come from static functions, so no status handler is
    // captured.
    router.add(M::get, "/api/v1/openapi.yaml", [](const ApiRequest&) { return StatusHandler::openApiDocument(); });
    // The port is asked for on each request, so the page gets the current one.
    router.add(M::get, "/api/v1/docs",
               [actualPort](const ApiRequest&) { return StatusHandler::docsPage(actualPort()); });
    if (handlers.appRoutes) {
        // The application's routes act on its window: each waits for the main thread.
        const std::size_t first = router.routes().size();
        // The route count taken just before this call marks where the new routes begin: with 80
        // routes registered, the first one added here has index 80. The lane must be set after
        // this call and before the MCP routes are added, or those would move to the window lane as
        // well.
        handlers.appRoutes(router);
        router.setLane(first, RouteLane::window);
    }
    // Without an MCP handler the /mcp path is not registered at all. Otherwise the three methods
    // on that path share the one handler, since the lambdas copy the pointer and not the object.
    if (const auto mcp = handlers.mcp) {
        router.add(M::post, "/mcp", [mcp](const ApiRequest& request) { return mcp->handlePost(request); }).body =
            RouteBody::inMemory();
        router.add(M::get, "/mcp", [mcp](const ApiRequest& request) { return mcp->handleEventStream(request); });
        router.add(M::delete_, "/mcp", [mcp](const ApiRequest& request) { return mcp->handleDelete(request); });
    }
}

} // namespace trovix::api
