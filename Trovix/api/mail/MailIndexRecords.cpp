// The mail routes' index and setup records — see MailIndexRecords.hpp.
#include "Trovix/api/mail/MailIndexRecords.hpp"

#include "Trovix/api/server/JsonBodyReader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace trovix::api {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

// ordered_json writes keys in the order they are first assigned, where plain nlohmann::json would
// sort them by name. The order of these assignments is therefore the order in the reply, here and
// in the other encoders.
Json MailAttachmentStatus::toJson() const {
    Json object;
    object["pending"] = pending;
    object["awaiting_download"] = awaitingDownload;
    object["done"] = done;
    object["no_text"] = noText;
    object["skipped"] = skipped;
    object["failed"] = failed;
    object["backlog_mails"] = backlogMails;
    return object;
}

Json MailStatusResponse::toJson() const {
    Json object;
    object["enabled"] = enabled;
    object["is_indexing"] = isIndexing;
    object["indexed_count"] = indexedCount;
    object["indexed_count_session"] = indexedCountSession;
    object["attachments_with_text_session"] = attachmentsWithTextSession;
    // A plain string, so with nothing recorded the key is still written, as "". The same holds for
    // stream_end below.
    object["last_indexed_subject"] = lastIndexedSubject;
    object["last_seen_rowid"] = lastSeenRowid;
    object["ocr_size_limit_mb"] = ocrSizeLimitMb;
    // A vector always becomes an array: with no filter the reply holds [], not null and not a
    // missing key.
    object["account_filter"] = accountFilter;
    object["envelope_index_path"] = envelopeIndexPath;
    object["envelope_index_exists"] = envelopeIndexExists;
    object["envelope_index_readable"] = envelopeIndexReadable;
    // An empty optional leaves the whole key out, so a client has to test for the key rather than
    // for null or 0. A count of 0 that is present is still written.
    putPresent(object, "envelope_message_count", envelopeMessageCount);
    putPresent(object, "db_path", dbPath);
    object["db_exists"] = dbExists;
    object["processed_count"] = processedCount;
    object["extract_failed_count"] = extractFailedCount;
    object["filtered_count"] = filteredCount;
    object["upsert_failed_count"] = upsertFailedCount;
    object["coverage_envelope"] = coverageEnvelope;
    object["coverage_missing"] = coverageMissing;
    object["stream_end"] = streamEnd;
    object["last_batch_index"] = lastBatchIndex;
    object["last_batch_size"] = lastBatchSize;
    object["last_batch_last_rowid"] = lastBatchLastRowid;
    object["attachments"] = attachments.toJson();
    return object;
}

Json MailIndexStatusResponse::toJson() const {
    Json object;
    // The sum is made here rather than stored, so it can't drift from its four parts: 90 success,
    // 5 empty, 3 failed and 2 pending give 100. The Office attachment counters count attachments,
    // not mails, and stay out of it. A new status needs its own term here.
    object["total"] = success + empty + failed + pending;
    object["success"] = success;
    object["empty"] = empty;
    object["failed"] = failed;
    object["pending"] = pending;
    object["office_attachments_pending"] = officeAttachmentsPending;
    object["office_attachments_indexed"] = officeAttachmentsIndexed;
    object["cloud_service_ready"] = cloudServiceReady;
    return object;
}

Json MailIncompleteItem::toJson() const {
    Json object;
    object["external_id"] = externalId;
    object["index_status"] = indexStatus;
    object["attempt_count"] = attemptCount;
    object["last_attempted_at"] = lastAttemptedAt;
    putPresent(object, "error_reason", errorReason);
    putPresent(object, "envelope_rowid", envelopeRowid);
    return object;
}

Json MailIncompleteResponse::toJson() const {
    // The count comes from the items held here, so it tells how many rows this reply carries, at
    // most the route's limit, and not how many incomplete mails the ledger has.
    return countedItems(items);
}

Json MailCleanupResponse::toJson() const {
    // The inner braces are one pair that begins with a string, which nlohmann reads as a member: 3
    // removed gives {"removed": 3}, not a nested array.
    return {{"removed", removed}};
}

Json MailCloudJobCounts::toJson() const {
    Json object;
    object["pending"] = pending;
    object["uploading"] = uploading;
    object["polling"] = polling;
    object["downloaded"] = downloaded;
    object["merged"] = merged;
    object["failed"] = failed;
    object["not_supported"] = notSupported;
    return object;
}

Json MailCloudJobItem::toJson() const {
    Json object;
    object["job_local_id"] = jobLocalId;
    object["external_id"] = externalId;
    putPresent(object, "attachment_name", attachmentName);
    object["attachment_size"] = attachmentSize;
    object["status"] = status;
    object["attempt_count"] = attemptCount;
    putPresent(object, "kelvane_job_id", kelvaneJobId);
    object["created_at"] = createdAt;
    object["updated_at"] = updatedAt;
    putPresent(object, "error_reason", errorReason);
    return object;
}

Json MailCloudJobsResponse::toJson() const {
    // Starts from the object that already holds count and items, so the members added below follow
    // them. "count" is the number of listed jobs, while "counts" is an object with one number per
    // job state.
    auto object = countedItems(items);
    object["counts"] = counts.toJson();
    object["cloud_ready"] = cloudReady;
    return object;
}

Json MailCloudActionResponse::toJson() const {
    Json object;
    object["action"] = action;
    object["affected"] = affected;
    return object;
}

MailSetupRequest MailSetupRequest::decode(const JsonBodyReader& body) {
    // A misspelt member would otherwise switch indexing on with defaults
    // the caller never meant ("enabled": false enabling it): it is refused.
    static constexpr std::array<std::string_view, 5> members{"mail_root", "account_rowids", "ocr_limit_mb",
                                                             "clear_index", "enable"};
    // Runs before any member is read, so a refused body yields no request at all. A member added
    // to the decoder has to be added to the array above as well, or bodies that carry it are
    // refused.
    body.refuseUnknownMembers(members, "the setup body");
    MailSetupRequest request;
    request.mailRoot = body.getOptional<std::string>("mail_root");
    // A missing key and an explicit null both leave accountRowids without a value. An empty array
    // passes this test and gives a vector of no elements, so the caller can tell "not mentioned"
    // from "an empty list".
    if (const auto rowids = body.value().find("account_rowids");
        rowids != body.value().end() && !rowids->is_null()) {
        // The vector has to exist before the loop appends through the optional, and it must exist
        // even when the loop runs zero times: [3, 7] gives 3 and 7, [] gives an empty vector.
        request.accountRowids.emplace();
        for (const auto& element : body.array("account_rowids"))
            request.accountRowids->push_back(element.as<std::int64_t>());
    }
    request.ocrLimitMb = body.getOptional<std::int64_t>("ocr_limit_mb");
    request.clearIndex = body.getOptional<bool>("clear_index");
    // Stays an optional so that a body without the member is not taken for "enable": false. The
    // default is left to the caller of decode.
    request.enable = body.getOptional<bool>("enable");
    return request;
}

Json MailSetupResponse::toJson() const {
    Json object;
    object["mail_root"] = mailRoot;
    object["bookmark_activated"] = bookmarkActivated;
    object["envelope_index_exists"] = envelopeIndexExists;
    object["envelope_index_readable"] = envelopeIndexReadable;
    object["enabled"] = enabled;
    object["cleared_index"] = clearedIndex;
    return object;
}

Json MailDisableResponse::toJson() const {
    // A constant: the record has no fields, so this reply can't report any other state.
    return {{"enabled", false}};
}

Json MailClearResponse::toJson() const {
    Json object;
    object["cleared"] = cleared;
    object["indexed_count"] = indexedCount;
    return object;
}

Json MailReindexResponse::toJson() const {
    Json object;
    // Also a constant; restart is the one value here that varies between replies.
    object["triggered"] = true;
    object["restart"] = restart;
    return object;
}

} // namespace trovix::api
