/*
 * Runs a background loop that takes due attachments from the mail ledger, finds their bytes
 * through the mail's message files, has a step turn them into an outcome and writes that back.
 * resolveSources builds the map of parts that listing, rechecking and extraction share;
 * syncAttachments records it, and completeAttachment stores the outcome of one part. Two locks
 * split the work: mutex guards the loop's control fields, passMutex is held for a whole pass. The
 * static steps use only what they are passed, and the mails of a batch run side by side on the
 * same database object and locator.
 */
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"

#include "Platform/Shutdown.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MimePartWalker.hpp"
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/attachments/MailAttachmentSteps.hpp"
#include "Trovix/mail/internal/FileTimes.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace trovix::mail {

namespace {

// Seconds, 7 × 86400: how long ago a part must have been first seen for a recheck to stamp its
// mail even when nothing changed.
constexpr double awaitingStampAge = 604800;

bool isMissing(const MailAttachmentRef& ref) {
    return ref.source.kind == MailAttachmentRef::Source::Kind::missing;
}

// Entries of a folder whose names don't begin with "."; 0 when it can't be listed.
std::size_t visibleEntryCount(const fs::path& folder) {
    // The error_code overloads keep a folder that doesn't exist from throwing; a failed increment
    // ends the loop with the count so far.
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->path().filename().string().starts_with(".")) ++count;
    return count;
}

} // namespace

// The settings store and clock are kept as references, so those passed in must outlive the worker.
// Both are declared before fts and bridge, which are built from them.
MailAttachmentWorker::MailAttachmentWorker(Options options)
    : defaults(options.defaults ? *options.defaults : platform::SettingsStore::standard()),
      clock(options.clock ? *options.clock : platform::Clock::system()), onProgress(std::move(options.onProgress)),
      fts(clock), bridge(defaults, std::move(options.onPendingOffice)) {}

MailAttachmentWorker::~MailAttachmentWorker() {
    // The loop threads use this object's members, so they must have ended before the members go.
    stopAndJoin();
}

MailAttachmentWorker& MailAttachmentWorker::shared() {
    // Created once, on first use, and never deleted, so no static destructor runs for it. The
    // registered hook ends it instead: first the threads, then the database they write to.
    static MailAttachmentWorker* const instance = [] {
        Options options;
        options.onProgress = [](std::int64_t count) { AppleMailIndexer::shared().attachmentTextIndexed(count); };
        options.onPendingOffice = [] { AppleMailIndexer::shared().incrementPendingOfficeCount(); };
        auto* made = new MailAttachmentWorker(std::move(options));
        platform::registerProcessWorker([made] {
            made->stopAndJoin();
            made->closeDatabase();
        });
        return made;
    }();
    return *instance;
}

// --- Loop -------------------------------------------------------------------------------

void MailAttachmentWorker::nudge(std::shared_ptr<EmlxLocator> handed) {
    {
        // The lock is released before nudge() is called, since that takes the same non-recursive
        // mutex.
        std::lock_guard lock(mutex);
        locator = std::move(handed);
    }
    nudge();
}

void MailAttachmentWorker::nudge() {
    std::lock_guard lock(mutex);
    if (!locator || closed) return;
    if (looping) {
        // Several nudges during one pass fold into a single extra pass.
        again = true;
        return;
    }
    // A loop that ended by itself has returned or is returning: joining is short.
    if (loop.joinable()) loop.join();
    // The number tells this loop from later ones: run() may clear looping only while its own
    // number is still the current one.
    const auto started = ++generation;
    looping = true;
    loop = std::jthread([this, started](std::stop_token stop) { run(stop, started); });
}

// Doesn't wait. The thread is moved to retired because assigning a new jthread over a running one
// would block until it ended. The new generation disowns it: if loop 1 is stopped (generation 2)
// and a nudge starts loop 3, loop 1 ends later without clearing the flag of loop 3.
void MailAttachmentWorker::stop() {
    std::lock_guard lock(mutex);
    if (loop.joinable()) {
        loop.request_stop();
        retired.push_back(std::move(loop));
    }
    looping = false;
    locator.reset();
    ++generation;
}

void MailAttachmentWorker::stopAndJoin() {
    stop();
    std::vector<std::jthread> stopped;
    {
        std::lock_guard lock(mutex);
        closed = true;
        // Taken out under the lock but joined after it is released: run() needs the mutex to
        // finish, so joining while holding it would deadlock.
        stopped.swap(retired);
    }
    for (auto& thread : stopped) thread.join();
}

void MailAttachmentWorker::closeDatabase() {
    fts.close();
}

bool MailAttachmentWorker::isRunning() const {
    // The flag drops as soon as stop() is called, even if the retired thread is still finishing
    // its current work; stopAndJoin() is what waits.
    std::lock_guard lock(mutex);
    return looping;
}

void MailAttachmentWorker::run(std::stop_token stop, std::uint64_t started) {
    {
        std::lock_guard lock(mutex);
        // A nudge that came before this point is served by the first pass.
        again = false;
    }
    runPass(stop);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // Testing again and clearing looping happen under one lock, so no nudge falls in
            // between: it either sets again in time for another pass, or finds looping false and
            // starts a new loop.
            if (!again || stop.stop_requested()) {
                if (generation == started) looping = false;
                return;
            }
            again = false;
        }
        runPass(stop);
    }
}

// Takes no lock itself although it uses reviewedSettings; runPass calls it with passMutex held.
MailIndexSettings MailAttachmentWorker::reviewSettings() {
    const auto settings = MailIndexSettings::snapshot(defaults);
    // reviewedSettings is empty at first, so the first review of a worker goes on to the ledger.
    if (reviewedSettings == settings.fingerprint()) return settings;
    // The callback gives the hash an outcome of this kind and reason would have under the current
    // settings. processMail stores the hash from the same function, so the two stay comparable.
    const auto reopened = fts.reopenAttachments(
        {"size", "setting", "pageLimit"},
        [&settings](MailAttachmentKind kind, const std::optional<std::string>& reason) {
            return settings.settingsHash(kind, reason);
        });
    if (reopened > 0)
        ula::logMessage("MailAttachmentWorker: " + std::to_string(reopened) +
                        " attachments due again after settings change");
    // Set only after the reopening went through; if that throws, the next review tries again.
    reviewedSettings = settings.fingerprint();
    return settings;
}

void MailAttachmentWorker::runPass(std::stop_token stop) {
    std::lock_guard pass(passMutex);
    std::shared_ptr<EmlxLocator> current;
    {
        std::lock_guard lock(mutex);
        // The pass holds its own share of the locator, so stop() can drop the member without
        // pulling it away from running work.
        current = locator;
    }
    if (!current || stop.stop_requested()) return;
    reviewSettings();
    // The cursor lives across passes, so a long list of awaited parts is worked through in turns.
    awaitingCursor = recheckAwaitingDownloads(fts, *current, awaitingCursor, clock);
    std::set<std::string> seen;
    while (!stop.stop_requested()) {
        // Reviewed again for each cycle, so a change of settings takes effect from the next batch,
        // while one batch runs under one snapshot.
        const auto settings = reviewSettings();
        std::vector<std::string> batch;
        // Mails already handled may still be due and come back, so the request grows by their
        // number. With 8 seen, 12 are asked for: even if all 8 return, 4 places are left for new
        // ones.
        for (auto& id : fts.mailsWithDueAttachments(static_cast<std::int64_t>(seen.size() + batchSize),
                                                    internal::wallSeconds(clock)))
            if (batch.size() < batchSize && !seen.contains(id)) batch.push_back(std::move(id));
        if (batch.empty()) {
            // Newly listed mails may have due attachments, so the cycle starts over after a scan.
            // The pass ends once there is neither a batch nor a backlog.
            if (scanBacklog(fts, *current, backlogLimit, clock) == 0) return;
            continue;
        }
        seen.insert(batch.begin(), batch.end());
        // One slot per thread, sized beforehand, so the children write without a lock. The inner
        // scope joins them all before the sum is taken.
        std::vector<std::int64_t> counts(batch.size(), 0);
        {
            std::vector<std::jthread> children;
            for (std::size_t i = 0; i < batch.size(); ++i)
                children.emplace_back([&, i] {
                    // The children watch the loop's stop token, not the ones their own jthreads
                    // carry.
                    counts[i] = processMail(batch[i], fts, *current, settings, bridge, clock, stop);
                });
        }
        std::int64_t sum = 0;
        for (const auto count : counts) sum += count;
        // Also called with 0, when a batch brought no text.
        if (onProgress) onProgress(sum);
    }
}

// --- Sources -----------------------------------------------------------------------------

MailAttachmentWorker::SourceMap MailAttachmentWorker::resolveSources(const std::string& externalId, MailFtsSqlite& fts,
                                                                     EmlxLocator& locator) {
    // Goes through the mail's copies until one leaves no part missing. A copy that can't be
    // located, read or parsed is passed over, and a later copy only fills parts that earlier ones
    // lack or have as missing.
    SourceMap map;
    for (const auto& copy : fts.copies(externalId)) {
        const auto file = locator.locate(copy.envelopeRowid, copy.mailbox, true);
        if (!file) continue;
        std::shared_ptr<const ParsedEmlx> parsed;
        {
            // The file's bytes go once the body is parsed out of them: a
            // message is held once, its parts are views into it.
            std::string bytes;
            if (!readMailFolderFile(*file, locator.mailRoot(), bytes)) continue;
            try {
                parsed = std::make_shared<const ParsedEmlx>(parseEmlx(bytes, 0));
            } catch (const std::exception&) {
                continue;
            }
        }
        // Set even when the message lists no attachments: processMail uses it to tell a part that
        // is gone from a mail that couldn't be read.
        map.found = true;
        auto listing = listAttachments(*parsed, *file, locator.mailRoot());
        for (auto& ref : listing.attachments) {
            const auto known = map.sources.find(ref.partId);
            if (known != map.sources.end() && !isMissing(known->second.ref)) continue;
            std::optional<MailMimePart> part;
            if (const auto inlinePart = listing.inlineParts.find(ref.partId); inlinePart != listing.inlineParts.end())
                part = inlinePart->second;
            // Copied first, because ref is moved from in the call below and can't supply the key
            // there.
            const auto partId = ref.partId;
            const auto contentType = listing.contentTypes.find(partId);
            map.sources.insert_or_assign(
                partId, Source{std::move(ref), std::move(part),
                               contentType == listing.contentTypes.end() ? std::string() : contentType->second,
                               parsed, locator.mailRoot()});
        }
        // True for an empty map too, so a readable copy without attachments ends the search.
        if (std::none_of(map.sources.begin(), map.sources.end(),
                         [](const auto& entry) { return isMissing(entry.second.ref); }))
            return map;
    }
    return map;
}

std::vector<MailAttachmentRef> MailAttachmentWorker::sortedRefs(const SourceMap& map) {
    std::vector<MailAttachmentRef> refs;
    for (const auto& [partId, source] : map.sources) refs.push_back(source.ref);
    // The map orders its keys as plain strings, with "1.10" before "1.2", so the references are
    // sorted again by partIdPrecedes.
    std::stable_sort(refs.begin(), refs.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.partId, b.partId); });
    return refs;
}

// An empty file gives an empty string, not nullopt, and still goes to its step. For an inline part
// the source must keep its message alive, since the body is a view into it.
std::optional<std::string> MailAttachmentWorker::sourceBytes(const Source& source) {
    switch (source.ref.source.kind) {
    case MailAttachmentRef::Source::Kind::external: {
        std::string bytes;
        if (!readMailFolderFile(source.ref.source.url, source.mailRoot, bytes)) return std::nullopt;
        return bytes;
    }
    case MailAttachmentRef::Source::Kind::inlineBody:
        if (!source.inlinePart) return std::nullopt;
        return decodeMimeBody(source.inlinePart->body, source.inlinePart->transferEncoding);
    case MailAttachmentRef::Source::Kind::missing: break;
    }
    return std::nullopt;
}

void MailAttachmentWorker::recordRefs(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                      double now) {
    fts.syncAttachments(externalId, sortedRefs(resolveSources(externalId, fts, locator)), now);
}

// --- One mail ---------------------------------------------------------------------------

std::int64_t MailAttachmentWorker::processMail(const std::string& externalId, MailFtsSqlite& fts,
                                               EmlxLocator& locator, const MailIndexSettings& settings,
                                               const MailAttachmentCloudBridge& bridge, const platform::Clock& clock,
                                               std::stop_token stop) {
    // Read before the sync below, so a part that the sync adds or makes due isn't in this list and
    // waits for a later call.
    const auto due = fts.dueAttachments(externalId, internal::wallSeconds(clock));
    if (due.empty()) return 0;
    const auto map = resolveSources(externalId, fts, locator);
    fts.syncAttachments(externalId, sortedRefs(map), internal::wallSeconds(clock));
    const auto limit = settings.sizeLimitBytes();
    std::int64_t count = 0;
    for (const auto& record : due) {
        if (stop.stop_requested()) return count;
        MailAttachmentOutcome outcome;
        // The ledger's kind serves for the settings hash until the bytes are read; then the kind
        // just listed replaces it.
        auto kind = record.kind;
        bool afterRead = false;
        const auto entry = map.sources.find(record.partId);
        // Must come first: without a readable message file the map is empty, and each part would
        // otherwise be taken for removed.
        if (!map.found) {
            outcome = {MailAttachmentState::failed, "noEmlx", {}, {}, {}};
        } else if (entry == map.sources.end()) {
            outcome = {MailAttachmentState::noText, "removed", {}, {}, {}};
        } else if (isMissing(entry->second.ref)) {
            outcome = {MailAttachmentState::awaitingDownload, {}, {}, {}, {}};
        } else {
            const auto& ref = entry->second.ref;
            const bool ocrKind = ref.kind == MailAttachmentKind::pdf || ref.kind == MailAttachmentKind::image;
            // The size from the listing spares reading a file that is too large. Text and Office
            // attachments aren't held to this limit.
            if (ocrKind && ref.sizeBytes && *ref.sizeBytes > limit) {
                outcome = {MailAttachmentState::skipped, "size", {}, {}, {}};
            } else if (const auto bytes = sourceBytes(entry->second); !bytes) {
                outcome = {MailAttachmentState::failed, "unreadable", {}, {}, {}};
            } else {
                afterRead = true;
                kind = ref.kind;
                // Measured again on the real bytes, because the listed size may be absent or
                // differ. With a limit of 10 MB, a 12 MB picture of unknown size passes the first
                // test and is skipped here.
                const bool oversized = static_cast<std::int64_t>(bytes->size()) > limit;
                switch (ref.kind) {
                case MailAttachmentKind::pdf:
                    outcome = oversized ? MailAttachmentOutcome{MailAttachmentState::skipped, "size", {}, {}, {}}
                                        : pdfAttachmentOutcome(*bytes, settings, stop);
                    break;
                case MailAttachmentKind::image:
                    outcome = oversized ? MailAttachmentOutcome{MailAttachmentState::skipped, "size", {}, {}, {}}
                                        : imageAttachmentOutcome(*bytes, settings);
                    break;
                case MailAttachmentKind::text:
                    outcome = textAttachmentOutcome(*bytes, ref, entry->second.contentType, settings);
                    break;
                case MailAttachmentKind::office:
                    outcome = officeAttachmentOutcome(*bytes, ref, externalId, settings, settings.cloudReady,
                                                          bridge);
                    break;
                case MailAttachmentKind::other: outcome = {MailAttachmentState::skipped, "unsupported", {}, {}, {}};
                }
            }
        }
        // A step cut short by the stop may hold partial text, so its outcome is dropped and the
        // ledger row stays as it was. Outcomes reached without reading bytes are complete and
        // still written.
        if (afterRead && stop.stop_requested()) return count;
        fts.completeAttachment(externalId, record.partId, outcome, settings.settingsHash(kind, outcome.reason),
                               internal::wallSeconds(clock));
        // Office attachments handed to the cloud are done but have no text, so they don't count
        // here.
        if (outcome.state == MailAttachmentState::done && outcome.text && !outcome.text->empty()) ++count;
    }
    return count;
}

// --- Backlog and awaited downloads ----------------------------------------------------------

std::int64_t MailAttachmentWorker::scanBacklog(MailFtsSqlite& fts, EmlxLocator& locator, std::int64_t limit,
                                               const platform::Clock& clock) {
    const auto mails = fts.mailsWithoutAttachmentScan(limit);
    if (mails.empty()) return 0;
    for (const auto& mail : mails) {
        const auto map = resolveSources(mail.externalId, fts, locator);
        // Unreadable mails are marked without touching their attachment list. The mark comes after
        // the sync, so if the sync throws, the mail isn't marked as scanned.
        if (map.found) fts.syncAttachments(mail.externalId, sortedRefs(map), internal::wallSeconds(clock));
        fts.markAttachmentsScanned(mail.externalId, map.found ? 1 : 2);
    }
    ula::logMessage("MailAttachmentWorker: backlog scanned " + std::to_string(mails.size()) + " mails, " +
                    std::to_string(fts.mailsWithoutAttachmentScanCount()) + " left");
    // Counts the mails looked at, readable or not; runPass goes on until this is 0.
    return static_cast<std::int64_t>(mails.size());
}

std::optional<MailAttachmentCursor>
MailAttachmentWorker::recheckAwaitingDownloads(MailFtsSqlite& fts, EmlxLocator& locator,
                                               const std::optional<MailAttachmentCursor>& cursor,
                                               const platform::Clock& clock) {
    const double now = internal::wallSeconds(clock);
    const auto rows = fts.awaitingAttachments(awaitingLimit, cursor, now);
    std::set<std::string> toStamp;
    std::set<std::string> toSync;
    for (const auto& row : rows) {
        // A part first seen 700000 seconds ago is past the 604800 and gets its mail stamped; one
        // seen two days ago is stamped only if its mail is listed again.
        if (row.firstSeenAt < now - awaitingStampAge) toStamp.insert(row.externalId);
        // Listing covers the whole mail, so its further rows need no look at the disk.
        if (toSync.contains(row.externalId)) continue;
        // Without an earlier attempt this is 0, so a message file modified at any time after 1970
        // counts as changed.
        const double lastLook = row.lastAttemptAt.value_or(0);
        for (const auto& copy : fts.copies(row.externalId)) {
            const auto file = locator.locate(copy.envelopeRowid, copy.mailbox, true);
            if (!file) continue;
            const auto changed = internal::modificationSeconds(*file);
            // Each part has its own folder, named by its part id, under the message's attachments
            // directory. One copy with a visible entry or a newer message file is enough.
            if (visibleEntryCount(mailAttachmentsDirectory(*file) / row.partId) > 0 ||
                (changed && *changed > lastLook)) {
                toSync.insert(row.externalId);
                break;
            }
        }
    }
    for (const auto& externalId : toSync) recordRefs(externalId, fts, locator, internal::wallSeconds(clock));
    // Mails listed again are stamped as well, after their lists are recorded.
    toStamp.insert(toSync.begin(), toSync.end());
    for (const auto& externalId : toStamp) fts.touchAwaitingAttachments(externalId, internal::wallSeconds(clock));
    // A full page means there may be more, so the next pass goes on after its last row. With 700
    // rows waiting, passes take 300, 300 and 100; the short page clears the cursor and the next
    // pass starts from the top.
    if (static_cast<std::int64_t>(rows.size()) == awaitingLimit)
        return MailAttachmentCursor{rows.back().externalId, rows.back().partId};
    return std::nullopt;
}

} // namespace trovix::mail
