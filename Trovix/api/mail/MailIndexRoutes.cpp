// The per-mail indexing ledger (mailFtsMeta) and its repair:
//   index-status      counts per status, the Office attachment counters, cloud readiness
//   incomplete        ledger rows not "success" (or of `status`, matched
//                     exactly and bound), newest attempt first, limit 1…500 (50)
//   retry-incomplete  every row not "success" back to pending, a forced run
//                     asked for and the indexer started; the counts after it
//   cleanup-stale     mails that keep failing removed (at most 1000 a call)
// None answers an error: a store that fails gives zeros or nothing.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailIndexRecords.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

namespace trovix::api {

namespace {

MailIndexStatusResponse indexStatusOf(mail::MailFtsSqlite& fts, mail::AppleMailIndexer& indexer,
                                      const platform::SettingsStore& settings) {
    const auto counts = fts.statusCounts();
    const auto state = indexer.state();
    return {counts.success,
            counts.empty,
            counts.failed,
            counts.pending,
            state.pendingOfficeAttachmentCount,
            state.indexedOfficeAttachmentCount,
            OfficeConversionConsent::isCloudConversionAllowed(settings)};
}

} // namespace

ApiResponse MailHandler::indexStatus(const ApiRequest&) const {
    const auto fts = mail::MailFtsPool::shared().take();
    return ApiResponse::json(200, indexStatusOf(*fts, context.host->indexer(), *context.settings).toJson());
}

ApiResponse MailHandler::incomplete(const ApiRequest& request) const {
    const auto limit = limitParameter(request, "limit", 50, 1, 500);
    const auto fts = mail::MailFtsPool::shared().take();
    MailIncompleteResponse response;
    for (auto& row : fts->incompleteRecords(request.query("status"), limit))
        response.items.push_back({std::move(row.externalId), std::move(row.indexStatus), row.attemptCount,
                                  row.lastAttemptedAt, std::move(row.errorReason), row.envelopeRowid});
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::retryIncomplete(const ApiRequest&) const {
    const auto fts = mail::MailFtsPool::shared().take();
    fts->resetIncomplete();
    try {
        context.settings->set(mail::AppleMailIndexer::forceRunOnceKey, true);
    } catch (const platform::SettingsError& error) {
        return ApiResponse::error(500, "internal_error", std::string("Settings not stored: ") + error.what());
    }
    auto& indexer = context.host->indexer();
    indexer.start();
    return ApiResponse::json(200, indexStatusOf(*fts, indexer, *context.settings).toJson());
}

ApiResponse MailHandler::cleanupStale(const ApiRequest&) const {
    const auto fts = mail::MailFtsPool::shared().take();
    return ApiResponse::json(200, MailCleanupResponse{fts->cleanupStaleMeta()}.toJson());
}

} // namespace trovix::api
