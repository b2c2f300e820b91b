// GET /api/v1/mail/status — one snapshot of mail indexing, always 200: every
// source that fails gives its fallback value (MailIndexRecords.hpp).
#include "Trovix/api/mail/MailHandler.hpp"

#include "Trovix/api/mail/MailIndexRecords.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/MailRootChoice.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"

#include <unistd.h>

namespace trovix::api {

namespace fs = std::filesystem;

namespace {

/// The stored mailbox filter when it is a list of texts, else empty.
std::vector<std::string> accountFilter(const platform::SettingsStore& settings) {
    // Reads the list that setup stores under the same key, where each mailbox row id is written as
    // a text, such as ["3","12"].
    const auto stored = settings.value(mail::AppleMailIndexer::selectionKey);
    if (!stored || !stored->is_array()) return {};
    std::vector<std::string> filter;
    for (const auto& entry : *stored) {
        // One entry of another type drops the whole filter: ["3", 12] gives an empty list, not
        // ["3"], so the answer never shows part of a stored filter.
        if (!entry.is_string()) return {};
        filter.push_back(entry.get<std::string>());
    }
    return filter;
}

bool fileExists(const fs::path& path) {
    // The overload with an error code doesn't throw when the path can't be examined; it gives
    // false, which keeps the route at status 200.
    std::error_code error;
    return fs::exists(path, error);
}

std::int64_t stateCount(const std::map<mail::MailAttachmentState, std::int64_t>& counts,
                        mail::MailAttachmentState state) {
    // A state that is not in the map counts as 0. The map is const, so operator[] is not available
    // here.
    const auto found = counts.find(state);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

fs::path MailHandler::mailRoot() {
    return mail::MailRootBookmark::shared().mailRoot();
}

fs::path MailHandler::envelopeIndexPath(const fs::path& mailRoot) {
    return mail::MailRootChoice::envelopeIndexOf(mailRoot);
}

ApiResponse MailHandler::status(const ApiRequest&) const {
    const auto& settings = *context.settings;
    MailStatusResponse status;
    status.enabled = settings.boolValue(mail::mailSourceEnabledKey, false);
    // A cleared index also stores 0, so 0 here can mean a cursor never set or one set back.
    status.lastSeenRowid = settings.intValue(mail::AppleMailIndexer::cursorKey, 0);
    const auto limit = settings.intValue(mail::MailIndexSettings::sizeLimitKey, 0);
    // A missing, zero or negative limit shows the default; a stored 50 is shown as 50.
    status.ocrSizeLimitMb = limit < 1 ? mail::MailIndexSettings::defaultSizeLimitMB : limit;
    status.accountFilter = accountFilter(settings);

    const auto envelope = envelopeIndexPath(mailRoot());
    status.envelopeIndexPath = envelope.string();
    status.envelopeIndexExists = fileExists(envelope);
    // access() is asked only for a file that exists. It checks the file's permission, not whether
    // it can be opened as a database.
    status.envelopeIndexReadable = status.envelopeIndexExists && ::access(envelope.c_str(), R_OK) == 0;

    const auto database = mail::mailIndexDirectory() / mail::mailFtsFileName;
    status.dbPath = database.string();
    status.dbExists = fileExists(database); // before the store below creates it
    {
        // The store taken from the pool is held only inside this block, so it is not kept while
        // the Envelope Index is read below.
        const auto fts = mail::MailFtsPool::shared().take();
        status.indexedCount = fts->rowCount();
        const auto states = fts->attachmentStateCounts();
        using State = mail::MailAttachmentState;
        // The values are matched by position, so their order must follow the fields of the record.
        // The last one is not a state: it counts mails whose attachments were not scanned.
        status.attachments = {stateCount(states, State::pending), stateCount(states, State::awaitingDownload),
                              stateCount(states, State::done),    stateCount(states, State::noText),
                              stateCount(states, State::skipped), stateCount(states, State::failed),
                              fts->mailsWithoutAttachmentScanCount()};
    }
    try {
        // The reader is built inside the try because opening may throw as well as counting.
        mail::EnvelopeIndexReader reader(envelope);
        status.envelopeMessageCount = reader.messageCount();
    } catch (const std::exception&) {
        // Missing, unreadable or damaged: the count is left out.
    }

    // One state value is taken and all the fields below are copied from it, rather than asking the
    // indexer again for each.
    const auto indexer = context.host->indexer().state();
    status.isIndexing = indexer.isIndexing;
    status.indexedCountSession = indexer.indexedCount;
    status.attachmentsWithTextSession = indexer.indexedAttachmentTextCount;
    status.lastIndexedSubject = indexer.lastIndexedSubject;
    status.processedCount = indexer.processedCount;
    status.extractFailedCount = indexer.extractFailedCount;
    status.filteredCount = indexer.filteredCount;
    status.upsertFailedCount = indexer.upsertFailedCount;
    status.coverageEnvelope = indexer.lastCoverageEnvelope;
    status.coverageMissing = indexer.lastCoverageMissing;
    status.streamEnd = indexer.lastStreamEnd;
    status.lastBatchIndex = indexer.lastBatchIndex;
    status.lastBatchSize = indexer.lastBatchSize;
    status.lastBatchLastRowid = indexer.lastBatchLastRowid;
    return ApiResponse::json(200, status.toJson());
}

} // namespace trovix::api
