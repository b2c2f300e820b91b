// The clean-up tail of a pass: garbage collection, canonical copies, stored
// mailboxes, placeholder rows and coverage — see AppleMailIndexer.hpp.
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include "UlaTools/Log.hpp"

namespace trovix::mail {

namespace {

// The limit passed to the removal of mails without a copy. A pass makes that call once, so a
// larger backlog is worked off over several passes.
constexpr std::int64_t deleteLimit = 1000;

// A count of 0 writes nothing, so steps that changed nothing stay out of the log.
void logCount(std::int64_t count, const std::string& before, const std::string& after) {
    if (count > 0) ula::logMessage("AppleMailIndexer: " + before + std::to_string(count) + after);
}

} // namespace

// The passed set must hold every rowid that still counts as present, including those that appeared
// while the pass ran. finishPass sets deduplicate only for a forced pass.
void AppleMailIndexer::collectGarbage(const std::set<std::int64_t>& alive, bool deduplicate) {
    // A message gone from the catalogue loses its copy first; a mail whose
    // last copy went is removed with everything of it.
    logCount(fts->pruneCopies(alive), "pruned ", " dead ledger copies");
    const auto gone = fts->deleteMessageIdsWithNoCopies(deleteLimit);
    logCount(gone, "delete-tracking removed ", " fully-gone message-ids");
    if (gone > 0) publishFtsRowCount();
    logCount(fts->cleanupStaleMeta(), "GC removed ", " stale meta records");
    logCount(fts->deleteOrphanAttachments(), "GC removed ", " attachment entries without mail");
    if (deduplicate) {
        const auto duplicates = fts->deduplicateByExternalId();
        logCount(duplicates, "removed ", " duplicate FTS rows");
        if (duplicates > 0) publishFtsRowCount();
    }
}

void AppleMailIndexer::electCanonicalRowids(const std::map<std::string, MailMetaRecord>& meta) {
    std::int64_t repointed = 0;
    // The store's canonical rowid wins over the one in the pass's records. If a record names rowid
    // 10 and the store gives 25, the mail is repointed to 25. Equal rowids cost no write, and
    // mails without a record are skipped.
    for (const auto& [externalId, rowid] : fts->canonicalRowids()) {
        const auto record = meta.find(externalId);
        if (record == meta.end() || record->second.envelopeRowid == rowid) continue;
        fts->setCanonicalRowid(rowid, externalId);
        ++repointed;
    }
    logCount(repointed, "canonical-election repointed ", " message-ids");
}

void AppleMailIndexer::syncMailboxes(const std::map<std::int64_t, std::string>& mailboxUrls) {
    // Without mailbox URLs no mail could be matched below, so the two reads of the store are
    // spared.
    if (mailboxUrls.empty()) return;
    const auto canonical = fts->canonicalRowids();
    const auto stored = fts->ftsMailboxes();
    std::int64_t updated = 0;
    for (const auto& [externalId, rowid] : canonical) {
        const auto url = mailboxUrls.find(rowid);
        if (url == mailboxUrls.end()) continue;
        const auto current = stored.find(externalId);
        // Only a mail whose stored mailbox differs from its canonical copy's, or is absent, is
        // written. A write that touched no row does not count as updated.
        if (current != stored.end() && current->second == url->second) continue;
        if (!fts->isOpen()) continue;
        if (fts->updateMailbox(url->second, externalId) > 0) ++updated;
    }
    logCount(updated, "mailbox-sync updated ", " mails");
    if (updated > 0) {
        publishFtsRowCount();
        // Moving mails between mailboxes can leave the totals unchanged, so observers get a
        // counter that differs after each sync that changed something.
        publish([](AppleMailIndexerState& s) { ++s.mailboxSyncTick; });
    }
}

void AppleMailIndexer::purgePlaceholders() {
    const auto purged = fts->purgeOrphanPlaceholders();
    logCount(purged, "removed ", " orphan placeholder rows");
    if (purged > 0) publishFtsRowCount();
}

// The missing count ignores the mailbox selection. The covered set may hold rowids newer than the
// snapshot, so the figures need not add up: live {1, 2, 3} and covered {1, 2, 4} log envelope 3,
// covered 3 and missing 1.
void AppleMailIndexer::logCoverage(const std::set<std::int64_t>& live, const std::set<std::int64_t>& covered) {
    std::int64_t missing = 0;
    for (const auto rowid : live)
        if (!covered.contains(rowid)) ++missing;
    const auto statuses = fts->statusCounts();
    const auto envelope = static_cast<std::int64_t>(live.size());
    publish([&](AppleMailIndexerState& s) {
        s.lastCoverageEnvelope = envelope;
        s.lastCoverageMissing = missing;
    });
    ula::logMessage("AppleMailIndexer: coverage envelope=" + std::to_string(envelope) +
                    " covered=" + std::to_string(covered.size()) + " missing=" + std::to_string(missing) +
                    " status=success:" + std::to_string(statuses.success) + " empty:" +
                    std::to_string(statuses.empty) + " failed:" + std::to_string(statuses.failed) +
                    " pending:" + std::to_string(statuses.pending));
}

} // namespace trovix::mail
