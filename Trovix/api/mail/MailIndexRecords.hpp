#pragma once
// The bodies of the mail routes that report and steer mail indexing, and the
// one request body they read (MailSetupRequest). Encoded as the message
// records are (MailMessageRecords.hpp): keys in field order, absent optional
// fields left out (none of these writes null), stored times as seconds since
// 1970, status words as the stores keep them. Pure values; any thread.

#include "Trovix/api/mail/MailMessageRecords.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovix::api {

class JsonBodyReader;

/// Attachment ledger states over all mails, nested in the status.
struct MailAttachmentStatus {
    std::int64_t pending = 0, awaitingDownload = 0, done = 0, noText = 0, skipped = 0, failed = 0;
    std::int64_t backlogMails = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailStatusResponse {
    bool enabled = false;
    bool isIndexing = false;
    std::int64_t indexedCount = 0;
    std::int64_t indexedCountSession = 0;
    std::int64_t attachmentsWithTextSession = 0;
    std::string lastIndexedSubject;
    std::int64_t lastSeenRowid = 0;
    std::int64_t ocrSizeLimitMb = 50;
    std::vector<std::string> accountFilter;
    std::string envelopeIndexPath;
    bool envelopeIndexExists = false;
    bool envelopeIndexReadable = false;
    std::optional<std::int64_t> envelopeMessageCount;
    std::optional<std::string> dbPath;
    bool dbExists = false;
    std::int64_t processedCount = 0, extractFailedCount = 0, filteredCount = 0, upsertFailedCount = 0;
    std::int64_t coverageEnvelope = 0, coverageMissing = 0;
    std::string streamEnd;
    std::int64_t lastBatchIndex = 0, lastBatchSize = 0, lastBatchLastRowid = 0;
    MailAttachmentStatus attachments;
    nlohmann::ordered_json toJson() const;
};

struct MailIndexStatusResponse {
    std::int64_t success = 0, empty = 0, failed = 0, pending = 0;
    std::int64_t officeAttachmentsPending = 0, officeAttachmentsIndexed = 0;
    bool cloudServiceReady = false;
    nlohmann::ordered_json toJson() const; ///< total (the sum of the four) first
};

struct MailIncompleteItem {
    std::string externalId;
    std::string indexStatus;
    std::int64_t attemptCount = 0;
    double lastAttemptedAt = 0;
    std::optional<std::string> errorReason;
    std::optional<std::int64_t> envelopeRowid;
    nlohmann::ordered_json toJson() const;
};

struct MailIncompleteResponse {
    std::vector<MailIncompleteItem> items;
    nlohmann::ordered_json toJson() const; ///< count, items
};

struct MailCleanupResponse {
    std::int64_t removed = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailCloudJobCounts {
    std::int64_t pending = 0, uploading = 0, polling = 0, downloaded = 0, merged = 0, failed = 0, notSupported = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailCloudJobItem {
    std::int64_t jobLocalId = 0;
    std::string externalId;
    std::optional<std::string> attachmentName;
    std::int64_t attachmentSize = 0;
    std::string status;
    std::int64_t attemptCount = 0;
    std::optional<std::string> kelvaneJobId;
    double createdAt = 0, updatedAt = 0;
    std::optional<std::string> errorReason;
    nlohmann::ordered_json toJson() const;
};

struct MailCloudJobsResponse {
    std::vector<MailCloudJobItem> items;
    MailCloudJobCounts counts;
    bool cloudReady = false;
    nlohmann::ordered_json toJson() const; ///< count, items, counts, cloud_ready
};

struct MailCloudActionResponse {
    std::string action; ///< "retry", "cancel" or "tick"
    std::int64_t affected = 0;
    nlohmann::ordered_json toJson() const;
};

/// The setup body; every member optional, null counts as absent, unknown
/// keys are ignored, a member of the wrong type fails the whole body.
struct MailSetupRequest {
    std::optional<std::string> mailRoot;
    std::optional<std::vector<std::int64_t>> accountRowids;
    std::optional<std::int64_t> ocrLimitMb;
    std::optional<bool> clearIndex;
    std::optional<bool> enable;

    /// Throws DecodingError (JsonBodyReader.hpp) for a body that doesn't fit.
    static MailSetupRequest decode(const JsonBodyReader& body);
};

struct MailSetupResponse {
    std::string mailRoot;
    bool bookmarkActivated = false;
    bool envelopeIndexExists = false;
    bool envelopeIndexReadable = false;
    bool enabled = true;
    bool clearedIndex = false;
    nlohmann::ordered_json toJson() const;
};

struct MailDisableResponse {
    nlohmann::ordered_json toJson() const; ///< {"enabled": false}
};

struct MailClearResponse {
    bool cleared = true;
    std::int64_t indexedCount = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailReindexResponse {
    bool restart = false;
    nlohmann::ordered_json toJson() const; ///< triggered true, restart
};

} // namespace trovix::api
