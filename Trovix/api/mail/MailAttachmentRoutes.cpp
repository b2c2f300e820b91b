// A mail's attachments and its header metadata:
//   GET attachments  ?message_id   the attachment report (MailAttachmentReport):
//                    a mail that doesn't exist or has none gives count 0
//   GET metadata     ?external_id  the catalogue row and the message file's
//                    header fields (mailMetadata), keys sorted; 409 while the
//                    Apple Mail source is switched off, 404 for a mail Mail
//                    doesn't know
#include "Trovix/api/mail/MailHandler.hpp"

#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/MailMetadata.hpp"
#include "Trovix/mail/attachments/MailAttachmentReport.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"

namespace trovix::api {

ApiResponse MailHandler::attachments(const ApiRequest& request) const {
    const auto messageId = nonEmptyParameter(request, "message_id");
    if (!messageId) return ApiResponse::error(400, "bad_request", "missing message_id");
    const auto fts = mail::MailFtsPool::shared().take();
    const auto locator = context.host->indexer().emlxLocator(mailRoot());
    return ApiResponse::json(200, mail::MailAttachmentReport::build(*messageId, *fts, *locator).toJson());
}

ApiResponse MailHandler::metadata(const ApiRequest& request) const {
    const auto externalId = nonEmptyParameter(request, "external_id");
    if (!externalId) return ApiResponse::error(400, "bad_request", "Missing external_id");
    if (!context.settings->boolValue(mail::mailSourceEnabledKey, false))
        return ApiResponse::error(409, "conflict", "Apple Mail indexing is disabled");
    std::optional<nlohmann::ordered_json> found;
    try {
        mail::EnvelopeIndexReader reader(envelopeIndexPath(mailRoot()));
        const auto locator = context.host->indexer().emlxLocator(mailRoot());
        found = mail::mailMetadata(*externalId, reader, *locator);
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error",
                                  std::string("Failed to read Apple Mail metadata: ") + error.what());
    }
    if (!found) return ApiResponse::error(404, "not_found", "Message not found in Apple Mail: " + *externalId);
    ApiResponse response;
    try {
        // nlohmann::json keeps its members sorted by key, at every depth.
        response.body = nlohmann::json::parse(found->dump()).dump();
    } catch (const nlohmann::json::exception&) {
        return ApiResponse::error(500, "internal_error", "Failed to encode response payload");
    }
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    return response;
}

} // namespace trovix::api
