// Drafts and the uploads for them:
//   POST attachments ?filename  the raw body is stored in the upload store
//                               (MailDraftUploadStore): 201 with its id, size,
//                               SHA-256 and expiry; 413 for one upload over
//                               20 MiB or pending uploads over 60 MiB, told
//                               from the head before the body is received
//                               (checkAttachmentHead); the body arrives as a
//                               temporary file, read once it fits
//   POST draft  [MailDraftRequestBody]  read as decodeMailDraftBody reads
//                               it, the draft is composed
//                               (MailDraftComposer), path attachments taken
//                               from the registered folders, the Mail root
//                               and the home folder: 201 with what was made;
//                               MailDraftError cases map to 400, 403, 404, 500
// The request and response keys are snake_case; a JSON null counts as absent.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/drafts/MailDraftComposer.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

namespace trovix::api {

namespace {

using mail::MailDraftErrorCase;

// The status for a failed compose; draftErrorCode then turns that number into the code word. A
// case not listed here falls to the default and is answered 400, as a mistake in the request, so a
// new MailDraftErrorCase that is not the caller's doing needs its own line.
int draftErrorStatus(MailDraftErrorCase errorCase) {
    switch (errorCase) {
    case MailDraftErrorCase::replyTargetNotFound:
        return 404;
    case MailDraftErrorCase::automationDenied:
        return 403;
    case MailDraftErrorCase::attachmentRejected:
    case MailDraftErrorCase::plainWindowTimeout:
    case MailDraftErrorCase::mailNotReachable:
    case MailDraftErrorCase::scriptFailed:
    case MailDraftErrorCase::tempDirectoryFailed:
    case MailDraftErrorCase::mailNotInstalled:
        return 500;
    default:
        return 400;
    }
}

// Knows just the statuses draftErrorStatus returns: automationDenied gives 403 there and
// "forbidden" here. A status added there without a case here would go out labelled "bad_request".
const char* draftErrorCode(int status) {
    switch (status) {
    case 404:
        return "not_found";
    case 403:
        return "forbidden";
    case 500:
        return "internal_error";
    default:
        return "bad_request";
    }
}

// What the written draft holds, for the caller and an assistant reading the answer.
constexpr const char* htmlReplyNote =
    "Reply draft written as <draft_id>.eml: In-Reply-To and References point to the original. It has one "
    "text/plain part in UTF-8 with your text and, below it unless include_quote is false, the original's text "
    "with every line marked '>'; there is no HTML part. Nothing is sent: the user sends it from the mail program.";
constexpr const char* plainNote = "Plain-text draft handed to the mail program as a mailto: link. It has no "
                                  "draft_id; the mail program picks the sender account and keeps the draft.";
// Chosen when the result is plain and carries a replyToMessageId. It differs from plainNote in
// telling the caller how the threading is limited and which format avoids that.
constexpr const char* plainReplyNote =
    "Plain-text reply draft handed to the mail program as a mailto: link. It has no draft_id; the mail program "
    "picks the sender account and keeps the draft. It is tied to the original through References only, as a "
    "mailto: link carries no In-Reply-To. Use format 'html' for a draft file with both headers.";

// Builds the 201 body. The JSON type keeps insertion order, so the order of these statements is
// the order of the keys. An empty optional leaves its key out instead of writing null, and a
// caller has to test for the key.
nlohmann::ordered_json draftResponse(const mail::MailDraftResult& result) {
    nlohmann::ordered_json body;
    if (result.draftId) body["draft_id"] = *result.draftId;
    if (result.account) body["account"] = *result.account;
    if (result.accountRequested) body["account_requested"] = *result.accountRequested;
    body["account_matched"] = result.accountMatched;
    body["attachments_attached"] = result.attachmentsAttached;
    body["opened"] = result.opened;
    // A constant, not a field of the result: it tells the caller that a 201 means a draft was
    // made, not that a mail went out.
    body["sent"] = false;
    body["format"] = mail::rawValue(result.format);
    if (result.formatRequested) body["format_requested"] = mail::rawValue(*result.formatRequested);
    // The presence of replyToMessageId is what makes this a reply; it picks the note and decides
    // whether quote_truncated may appear.
    const bool reply = result.replyToMessageId.has_value();
    // Three of the four combinations have a note: plain, plain reply, and reply in another format.
    // A new message that is not plain gets no "note" key.
    if (result.format == mail::MailDraftFormat::plain)
        body["note"] = reply ? plainReplyNote : plainNote;
    else if (reply)
        body["note"] = htmlReplyNote;
    if (result.warning) body["warning"] = *result.warning;
    if (result.replyToMessageId) body["reply_to_message_id"] = *result.replyToMessageId;
    if (result.subject) body["subject"] = *result.subject;
    if (result.to) body["to"] = *result.to;
    if (result.cc) body["cc"] = *result.cc;
    // Written when true and otherwise left out, so a missing key means either an untruncated quote
    // or no reply.
    if (reply && result.quoteTruncated) body["quote_truncated"] = true;
    return body;
}

} // namespace

namespace {

// Shared by checkAttachmentHead and uploadAttachment, so a missing or empty filename gets the same
// answer before and after the body is received.
ApiResponse missingFilename() {
    return ApiResponse::error(400, "bad_request",
                              "Missing query parameter `filename`, e.g. POST "
                              "/api/v1/mail/attachments?filename=report.pdf with the file's bytes as the body.");
}

// Uploads do not go through draftErrorStatus: there attachmentTooLarge would fall to the default
// 400, while here both size cases become 413. Any other refusal by the store is 400.
ApiResponse uploadRefusal(const mail::MailDraftError& error) {
    const bool tooLarge = error.errorCase == MailDraftErrorCase::attachmentTooLarge ||
                          error.errorCase == MailDraftErrorCase::uploadsTooLargeTotal;
    return tooLarge ? ApiResponse::error(413, "payload_too_large", error.message())
                    : ApiResponse::error(400, "bad_request", error.message());
}

} // namespace

// An empty optional means the upload may go on. It is no promise that the upload will be stored:
// uploadAttachment asks the store again and handles its refusal itself, as other uploads may have
// come in meanwhile.
std::optional<ApiResponse> MailHandler::checkAttachmentHead(const ApiRequest& request, std::uint64_t announced) {
    const auto filename = nonEmptyParameter(request, "filename");
    if (!filename) return missingFilename();
    try {
        mail::MailDraftUploadStore::shared().check(static_cast<std::int64_t>(announced), *filename);
    } catch (const mail::MailDraftError& error) {
        return uploadRefusal(error);
    }
    return std::nullopt;
}

// The body comes either as a file or in memory; both ways end in the store, and the answer is
// built from the entry it returns.
ApiResponse MailHandler::uploadAttachment(const ApiRequest& request) const {
    const auto filename = nonEmptyParameter(request, "filename");
    if (!filename) return missingFilename();
    try {
        auto& uploads = mail::MailDraftUploadStore::shared();
        // A lambda called on the spot, so that entry can be const although two branches produce
        // it. What either branch throws reaches the handlers below.
        const auto entry = [&] {
            const auto& file = request.bodyFile;
            // Without a body file the bytes are already in memory; an absent body is handed over
            // as an empty string, and the store decides about it.
            if (!file) return uploads.store(request.body.value_or(""), *filename);
            // Read into memory only once it fits beside the uploads pending then.
            return uploads.store(static_cast<std::int64_t>(file->size()), *filename, [&file] {
                auto bytes = file->read(0, static_cast<std::size_t>(file->size()));
                // Deliberately no MailDraftError: it lands in the std::exception handler and is
                // answered 500, since the caller did nothing wrong.
                if (!bytes) throw std::runtime_error("the received file could not be read back");
                // The move is spelled out because *bytes is not a plain local variable, so
                // returning it would otherwise copy the whole upload.
                return std::move(*bytes);
            });
        }();
        nlohmann::ordered_json body;
        body["attachment_id"] = entry.id;
        body["filename"] = entry.filename;
        body["bytes"] = entry.data->size();
        // Size and hash are taken from the stored data rather than from the request, so the caller
        // can compare them with its own file.
        body["sha256"] = DocumentFileTransfer::sha256Hex(*entry.data);
        body["expires_at"] = *mailDateText(entry.expires);
        body["usage"] = "Pass {\"attachment_id\": \"" + entry.id +
                        "\"} in the attachments of create_mail_draft (or POST /api/v1/mail/draft). The upload is "
                        "used up by the first draft that names it, also when that draft fails.";
        return ApiResponse::json(201, body);
    } catch (const mail::MailDraftError& error) {
        // Handlers are tried in order; keep this one ahead of std::exception so that a refusal
        // stays 400 or 413.
        return uploadRefusal(error);
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error", std::string("Could not store the upload: ") + error.what());
    }
}

// Decodes the body, fills an environment with the folders and the lookup the composer may use,
// then composes. The folder list is taken by value because it is moved into the environment and
// extended there.
ApiResponse MailHandler::draft(const ApiRequest& request, std::vector<platform::AllowedRoot> registeredFolders) const {
    auto decoded = decodeMailDraftBody(request.body);
    if (auto* refusal = std::get_if<ApiResponse>(&decoded)) return std::move(*refusal);
    // A reference into decoded, which therefore has to live until compose returns.
    const auto& draftRequest = std::get<mail::MailDraftRequest>(decoded);

    auto environment = mail::MailDraftEnvironment::standard();
    // Read once, so the environment and the lookup below work with the same Mail root even if the
    // setting changes during the request.
    const auto root = mailRoot();
    environment.mailRoot = root;
    // This assignment replaces the list that standard() supplied, so it has to come before the two
    // folders are appended.
    environment.attachmentFolders = std::move(registeredFolders);
    environment.attachmentFolders.push_back(mail::MailRootBookmark::shared().allowedRoot());
    environment.attachmentFolders.push_back(platform::rootAtItsPath(platform::paths::home()));
    const auto host = context.host;
    // Finds the file of the message being answered, when the composer asks for it. Host and root
    // are captured by value, so the callback needs neither this handler nor the locals;
    // envelopeIndexPath is static and can be called without an object. The index handle is made
    // anew for each call and closed when it ends.
    environment.answeredMessage = [host, root](const std::string& messageId) {
        mail::MailFtsSqlite fts;
        const auto locator = host->indexer().emlxLocator(root);
        return mail::answeredMessageFile(messageId, fts, *locator, envelopeIndexPath(root));
    };
    try {
        return ApiResponse::json(201, draftResponse(mail::compose(draftRequest, environment)));
    } catch (const mail::MailDraftError& error) {
        const int status = draftErrorStatus(error.errorCase);
        return ApiResponse::error(status, draftErrorCode(status), error.message());
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error", std::string("Could not create the draft: ") + error.what());
    }
}

} // namespace trovix::api
