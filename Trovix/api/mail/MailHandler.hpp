#pragma once
// The mail routes of the local API, one operation per route (ApiRoutes.cpp
// registers them in this order):
//
//   GET  /api/v1/mail/status                 status          MailStatusRoute.cpp
//   GET  /api/v1/mail/recent  ?limit         recent          MailListingRoutes.cpp
//   GET  /api/v1/mail/list    ?after&limit   list
//   GET  /api/v1/mail/inbox   ?limit         inbox
//   GET  /api/v1/mail/search  ?q&inbox_only&limit            search
//   GET  /api/v1/mail/mailboxes              mailboxes
//   POST /api/v1/mail/setup   [MailSetupRequest]             setup           MailSetupRoutes.cpp
//   POST /api/v1/mail/disable                disable
//   POST /api/v1/mail/clear-index            clearIndex
//   POST /api/v1/mail/reindex ?restart       reindex
//   GET  /api/v1/mail/schema                 schema
//   GET  /api/v1/mail/peek      ?rowid       peek            MailDiagnosticsRoutes.cpp
//   GET  /api/v1/mail/tree      ?subpath     tree
//   GET  /api/v1/mail/find-emlx ?rowid       findEmlx
//   GET  /api/v1/mail/detail  ?external_id   detail          MailDetailRoutes.cpp
//   GET  /api/v1/mail/attachments ?message_id                attachments     MailAttachmentRoutes.cpp
//   POST /api/v1/mail/attachments ?filename  uploadAttachment  MailDraftRoutes.cpp
//   POST /api/v1/mail/draft   [MailDraftRequestBody]         draft
//   GET  /api/v1/mail/body    ?external_id&include_quoted&include_links&max_chars   body
//   GET  /api/v1/mail/metadata ?external_id  metadata        MailAttachmentRoutes.cpp
//   GET  /api/v1/mail/debug-extract ?rowid   debugExtract    MailDiagnosticsRoutes.cpp
//   GET  /api/v1/mail/debug-enumerate ?limit&since           debugEnumerate
//   GET  /api/v1/mail/find-rowid ?subject_like               findRowid
//   GET  /api/v1/mail/index-status           indexStatus     MailIndexRoutes.cpp
//   GET  /api/v1/mail/incomplete ?status&limit               incomplete
//   POST /api/v1/mail/retry-incomplete       retryIncomplete
//   POST /api/v1/mail/cleanup-stale          cleanupStale
//   GET  /api/v1/mail/cloud-jobs ?status&limit               cloudJobs       MailCloudJobRoutes.cpp
//   POST /api/v1/mail/cloud-jobs/retry       retryCloudJobs
//   POST /api/v1/mail/cloud-jobs/cancel      cancelCloudJobs
//   POST /api/v1/mail/cloud-jobs/tick        tickCloudWorker
//
// Common rules (MailApiParameters.hpp): integers are read strictly (an
// optional sign and ASCII digits, 64 bits); a flag is true only for the exact
// text "true"; limits are clamped silently unless a route says otherwise.
// Bodies are the records of MailMessageRecords.hpp and MailIndexRecords.hpp;
// errors are {"error":{"code","message"}}: 400 bad_request, 404 not_found,
// 409 conflict (metadata while "mailSourceEnabled" is off, the only route that
// looks at it), 500 internal_error naming the failing store.
//
// Every path a request names stays inside the Mail root by real path
// (symbolic links and ".." that lead out are refused with 400), and the walks
// of the Mail folder never follow symbolic links.
//
// Stateless: the mail full-text store is lent to a request from the
// process's kept connections (mail::MailFtsPool) and given back when it
// answers; the other stores (EnvelopeIndexReader, MailCloudJobsSqlite, the
// read-only connections of recent and list) are opened per request and
// closed when it answers. Any handler thread, several at once.

#include "Platform/PathContainment.hpp"
#include "Trovix/api/mail/MailApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace trovix::mail {
class MailFtsSqlite;
}

namespace trovix::api {

struct MailHandler {
    MailApiContext context;

    // Status, listings and search.
    ApiResponse status(const ApiRequest& request) const;
    ApiResponse recent(const ApiRequest& request) const;
    ApiResponse list(const ApiRequest& request) const;
    ApiResponse inbox(const ApiRequest& request) const;
    ApiResponse search(const ApiRequest& request) const;
    ApiResponse mailboxes(const ApiRequest& request) const;

    // Setup and index control.
    ApiResponse setup(const ApiRequest& request) const;
    ApiResponse disable(const ApiRequest& request) const;
    ApiResponse clearIndex(const ApiRequest& request) const;
    ApiResponse reindex(const ApiRequest& request) const;
    ApiResponse schema(const ApiRequest& request) const;

    // Detail and body.
    ApiResponse detail(const ApiRequest& request) const;
    /// The body over an index handle the caller opened for the request.
    ApiResponse body(const ApiRequest& request, mail::MailFtsSqlite& index) const;

    // Diagnostics.
    ApiResponse peek(const ApiRequest& request) const;
    ApiResponse tree(const ApiRequest& request) const;
    ApiResponse findEmlx(const ApiRequest& request) const;
    ApiResponse debugExtract(const ApiRequest& request) const;
    ApiResponse debugEnumerate(const ApiRequest& request) const;
    ApiResponse findRowid(const ApiRequest& request) const;

    // Index status and repair.
    ApiResponse indexStatus(const ApiRequest& request) const;
    ApiResponse incomplete(const ApiRequest& request) const;
    ApiResponse retryIncomplete(const ApiRequest& request) const;
    ApiResponse cleanupStale(const ApiRequest& request) const;

    // Cloud jobs.
    ApiResponse cloudJobs(const ApiRequest& request) const;
    ApiResponse retryCloudJobs(const ApiRequest& request) const;
    ApiResponse cancelCloudJobs(const ApiRequest& request) const;
    ApiResponse tickCloudWorker(const ApiRequest& request) const;

    // Attachments and metadata.
    ApiResponse attachments(const ApiRequest& request) const;
    ApiResponse metadata(const ApiRequest& request) const;

    // Drafts and their uploads.
    ApiResponse uploadAttachment(const ApiRequest& request) const;
    /// The refusal uploadAttachment() would give a body of `announced` bytes,
    /// from the head alone (filename, size, room in the upload store); quick.
    static std::optional<ApiResponse> checkAttachmentHead(const ApiRequest& request, std::uint64_t announced);
    /// Path attachments come from `registeredFolders`, the Mail root and the
    /// home folder, each as it is opened (platform::AllowedRoot).
    ApiResponse draft(const ApiRequest& request, std::vector<platform::AllowedRoot> registeredFolders) const;

    /// The Mail root as it is now, and its Envelope Index.
    static std::filesystem::path mailRoot();
    static std::filesystem::path envelopeIndexPath(const std::filesystem::path& mailRoot);
};

} // namespace trovix::api
