// One indexing pass: snapshot and shortcut, new messages from the cursor,
// copies and catch-up, the clean-up tail and the stored verdict — see
// AppleMailIndexer.hpp.
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include "Platform/SettingsStore.hpp"
#include "Platform/WorkerPool.hpp"
#include "Trovix/mail/NormalizedMessageId.hpp"
#include "Trovix/mail/sources/AppleMailSource.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Log.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>

namespace fs = std::filesystem;

namespace trovix::mail {

namespace {

using Headers = std::map<std::string, std::string>;

// The two salts keep the mailbox and selection parts of the fingerprint apart from the plain rowid
// hashes. Changing either one changes the computed fingerprints, so the next pass no longer
// matches the stored one and runs in full.
constexpr std::uint64_t mailboxSalt = 0x6D61696C626F7853ULL;   // "mailboxS"
constexpr std::uint64_t selectionSalt = 0x73656C656374696FULL; // "selectio"
constexpr std::size_t reconcileBatch = 1000;
constexpr std::int64_t followUpRecordLimit = 20000;

// A SplitMix64 step. Each operation can be inverted, so different inputs give different outputs,
// and unsigned arithmetic makes the overflow well defined. Stored fingerprints depend on these
// exact constants.
std::uint64_t mix(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t key(std::string_view text) {
    return static_cast<std::uint64_t>(MailFtsSqlite::rowKey(text));
}

std::optional<std::string> header(const Headers& headers, const char* name) {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

// Accepts only text that is a finite number to its last character: "12.5" passes, while "12.5x",
// "nan" and an absent or empty value give nothing. stod reports bad or out-of-range text by
// throwing, which also ends as nothing here.
std::optional<double> parseDouble(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double value = std::stod(*text, &used);
        if (used != text->size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isPlaceholder(const std::string& externalId) {
    return externalId.starts_with(placeholderIdPrefix);
}

// Backoff of an incomplete mail: 10, 20, 40, 80 s after attempts 1 to 4.
double retryDue(const MailMetaRecord& record) {
    // A record without a counted attempt has no backoff and is due from its last attempt time on.
    // This also keeps the exponent below from going negative.
    if (record.attemptCount <= 0) return record.lastAttemptedAt;
    return record.lastAttemptedAt + 10.0 * std::pow(2.0, static_cast<double>(record.attemptCount - 1));
}

} // namespace

// What an extraction thread hands to the pass's thread. It owns all its values, so it stays valid
// after the stream item it came from is gone.
struct AppleMailIndexer::ExtractedBundle {
    std::string externalId;
    std::string plainText;
    std::vector<MailAttachmentRef> attachmentRefs;
    Headers headers;
    std::optional<platform::WallTime> createdAt;
    std::optional<platform::WallTime> modifiedAt;
};

// A mail waiting for its batch. Besides the row to write it keeps what flushPending needs
// afterwards to choose the status, record the copy and move the cursor.
struct AppleMailIndexer::PendingEntry {
    MailFtsSqlite::UpsertItem item;
    Headers headers;
    std::vector<MailAttachmentRef> attachmentRefs;
    std::optional<std::string> subject;
    std::optional<double> emlxMtime;
    std::optional<std::int64_t> envelopeRowid;
};

// The values of one pass.
struct AppleMailIndexer::PassRun {
    std::stop_token stop;
    fs::path mailRoot;
    std::shared_ptr<EmlxLocator> locator;
    std::unique_ptr<AppleMailSource> source;
    std::set<std::string> selection;
    // The catalogue's rowids as read at the start of the pass. Messages that arrive later are not
    // in it; those the pass meets itself are gathered in newer.
    std::set<std::int64_t> live;
    std::map<std::int64_t, std::string> mailboxUrls;
    std::map<std::int64_t, std::int64_t> mailboxIds;
    bool mailboxesRead = false;
    // Stays empty when the message ids could not be read. reconcileCopies then attributes nothing,
    // and finishPass does not call the pass fully covered.
    std::optional<std::map<std::int64_t, std::string>> messageIds;
    std::pair<std::int64_t, std::int64_t> fingerprint;
    bool force = false;
    // Starts as the stored status records and is updated as mails are queued and written, so that
    // later results of the same pass see what earlier ones did.
    std::map<std::string, MailMetaRecord> meta;
    std::int64_t maxLiveRowid = 0;
    // Rowids above maxLiveRowid that pass 1 met. They count as alive in the clean-up, which would
    // otherwise prune the copies just recorded for them.
    std::set<std::int64_t> newer;
    std::vector<PendingEntry> pending;
    std::set<std::int64_t> attributed;
    bool catchupOverflow = false;
    // Shared with the source's reporter, which may outlast a reference into this struct, and
    // atomic so that it can be set from another thread.
    std::shared_ptr<std::atomic<bool>> catchupFailed = std::make_shared<std::atomic<bool>>(false);

    bool cancelled() const { return stop.stop_requested(); }
    // Rows of other mailboxes than the selected ones are left out of the
    // actionable count; rows of vanished messages and rows without rowid count.
    std::function<bool(std::int64_t)> skipPredicate() const {
        if (selection.empty()) return {};
        // The returned function points into this PassRun and must not be kept beyond it.
        return [this](std::int64_t rowid) { return live.contains(rowid) && !isInScope(rowid, selection, mailboxIds); };
    }
};

// --- Pure helpers ---------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> AppleMailIndexer::fingerprint(const std::set<std::int64_t>& live,
                                                                    const std::map<std::int64_t, std::string>& urls,
                                                                    const std::set<std::string>& selection) {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    // XOR makes the result independent of order, but raw rowids could cancel out, as in 1 ^ 2 ^ 3
    // = 0, so each is mixed first. A message that moves to another mailbox changes hi and leaves
    // lo alone; one that appears or vanishes changes both inputs.
    for (const auto rowid : live) {
        const auto bits = static_cast<std::uint64_t>(rowid);
        lo ^= mix(bits);
        const auto url = urls.find(rowid);
        hi ^= mix(key(url == urls.end() ? std::string_view() : std::string_view(url->second)) ^ mailboxSalt ^ bits);
    }
    if (!selection.empty()) {
        // The selection is a sorted set, so the same choice always joins to the same text: "12"
        // and "3" give "12,3" whatever order they were selected in.
        std::string joined;
        for (const auto& id : selection) joined += (joined.empty() ? "" : ",") + id;
        hi ^= mix(key(joined) ^ selectionSalt);
    }
    return {static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo)};
}

// Considers only mails that still have attempts left and are still in the catalogue. Example:
// after attempt 2 at time 1000 a mail is due at 1020, so at 1005 the delay is 15.
std::optional<double> AppleMailIndexer::noEmlxRetryDelay(const std::vector<MailMetaRecord>& records,
                                                         const std::set<std::int64_t>& alive, double now) {
    std::optional<double> soonest;
    for (const auto& record : records) {
        if (record.errorReason != "no emlx yet" || record.attemptCount >= MailFtsSqlite::attemptLimit) continue;
        if (!record.envelopeRowid || !alive.contains(*record.envelopeRowid)) continue;
        const double wait = retryDue(record) - now;
        // Mails already due are left out: they need no timer of their own, and a zero or negative
        // delay would make the pass schedule itself again at once.
        if (wait > 0 && (!soonest || wait < *soonest)) soonest = wait;
    }
    return soonest;
}

// The headers tell three cases apart: a body read from the message file, a file seen without a
// body, and no file at all. Only the last one depends on the attempt number: with a limit of 5,
// attempt 4 gives retryLater and attempt 5 settles for the summary, or for empty when there is
// none.
MailIndexOutcome AppleMailIndexer::classifyOutcome(const std::string& content, const Headers& headers,
                                                   std::int64_t attempt) {
    if (header(headers, "emlx-body") == "1") {
        // A mail with no text but with attachments still counts as fully read, because its
        // attachments can be searched.
        if (!content.empty() || headers.contains("attachment-count")) return MailIndexOutcome::full;
        return MailIndexOutcome::empty;
    }
    if (headers.contains("emlx-mtime")) return MailIndexOutcome::empty;
    if (attempt < MailFtsSqlite::attemptLimit) return MailIndexOutcome::retryLater;
    return content.empty() ? MailIndexOutcome::empty : MailIndexOutcome::summaryOnly;
}

std::optional<std::string> AppleMailIndexer::senderLine(const Headers& headers) {
    const auto name = header(headers, "from-name").value_or("");
    const auto address = header(headers, "from").value_or("");
    if (!name.empty() && !address.empty()) return name + " <" + address + ">";
    if (!name.empty()) return name;
    if (!address.empty()) return address;
    return std::nullopt;
}

// --- The pass ---------------------------------------------------------------------------

void AppleMailIndexer::runPass(std::stop_token stop) {
    PassRun run;
    run.stop = stop;
    if (!passZero(run)) return;

    // Pass 1: the messages above the cursor.
    run.maxLiveRowid = *run.live.rbegin();
    {
        // The cursor is read once, when the stream is made. Moves of the cursor during the pass do
        // not change what this stream was asked for.
        auto stream = run.source->itemsSince(lastSeenRowid());
        extractAndIndex(stream, run, false);
    }
    finishPass(run);
}

// For passes that stop before pass 1. The stored fingerprint and its verdict stay as they are, so
// the next pass judges afresh.
void AppleMailIndexer::endPassEarly() {
    refreshCounts();
    publish([](AppleMailIndexerState& s) {
        s.isIndexing = false;
        s.isScanningMailFiles = false;
    });
}

// Pass 0; false when the pass has ended (early, or by the shortcut).
bool AppleMailIndexer::passZero(PassRun& run) {
    run.mailRoot = options.mailRoot();
    run.locator = emlxLocator(run.mailRoot);
    run.source = std::make_unique<AppleMailSource>(run.mailRoot, run.locator);
    run.source->reporters.streamEnd = [this](const std::string& reason) {
        publish([&](AppleMailIndexerState& s) { s.lastStreamEnd = reason; });
    };
    run.source->reporters.batch = [this](int index, int size, std::int64_t lastRowid) {
        publish([&](AppleMailIndexerState& s) {
            s.lastBatchIndex = index;
            s.lastBatchSize = size;
            s.lastBatchLastRowid = lastRowid;
        });
    };
    run.source->reporters.scan = [this](bool scanning) {
        publish([&](AppleMailIndexerState& s) { s.isScanningMailFiles = scanning; });
    };
    run.selection = selectedMailboxIds();
    publish([](AppleMailIndexerState& s) { s.isIndexing = true; });

    // Once per indexer, not per pass. The flag is set first, so the two steps are not tried again
    // in this process even if they did not finish.
    if (!contentFormatChecked) {
        contentFormatChecked = true;
        fts->migrateContentFormat(0.2);
        fts->buildSubstringIndex(0.2);
    }

    // The reader's own description says why the catalogue can't be read
    // (missing, no access, locked by Mail, damaged); it is logged and
    // published until a pass reads the catalogue again.
    const auto unreadable = [this](const std::string& line, const std::exception& error) {
        ula::logMessage("AppleMailIndexer: " + line + ": " + error.what());
        publish([reason = std::string(error.what())](AppleMailIndexerState& s) { s.envelopeIndexError = reason; });
        endPassEarly();
        return false;
    };
    std::unique_ptr<EnvelopeIndexReader> reader;
    try {
        reader = options.openSnapshotReader(run.mailRoot / "V10" / "MailData" / "Envelope Index");
    } catch (const std::exception& error) {
        return unreadable("pass-0 envelope reader open failed", error);
    }
    try {
        // Opening the catalogue is not enough to clear a published error; the rowids must be read
        // as well. Until then nothing has been removed or marked in the mail database on the
        // strength of this catalogue.
        run.live = reader->allRowids();
    } catch (const std::exception& error) {
        return unreadable("pass-0 Envelope Index unreadable \xE2\x80\x94 skipping run", error);
    }
    publish([](AppleMailIndexerState& s) { s.envelopeIndexError.reset(); });
    // The catalogue reads: the texts still to be read again are read now.
    rereadStoredTexts(run);
    // A failure here does not end the pass. It goes on without mailbox URLs, and mailboxesRead
    // keeps finishPass from storing the verdict "fully covered", so the next pass tries again.
    try {
        auto mailboxes = reader->allRowidMailboxes();
        run.mailboxUrls = std::move(mailboxes.urls);
        run.mailboxIds = std::move(mailboxes.mailboxRowids);
        run.mailboxesRead = true;
    } catch (const std::exception&) {
        run.mailboxesRead = false;
    }
    // An empty catalogue must not reach the clean-up, where every stored mail would look vanished
    // and lose its copies.
    if (run.live.empty()) {
        ula::logMessage("AppleMailIndexer: pass-0 live rowids empty \xE2\x80\x94 skipping run");
        endPassEarly();
        return false;
    }
    run.fingerprint = fingerprint(run.live, run.mailboxUrls, run.selection);

    const auto stored = fts->getIndexState();
    // A state stored under another version never counts as covered, which rules out the shortcut
    // for this pass. It is also overwritten at once, so that a pass stopped halfway leaves no old
    // verdict behind.
    bool storedCovered = false;
    if (stored.dbVersion == dbVersion) {
        storedCovered = stored.fullyCovered;
    } else if (fts->isOpen()) {
        fts->setIndexState(0, 0, false, dbVersion);
    }

    // The request holds for one pass and is removed before the work starts, so a pass that is
    // stopped does not repeat it. If removing fails, the pass still runs forced and the next one
    // will too. Force skips the shortcut, drops the locator's cached knowledge and turns on
    // deduplication in the clean-up.
    run.force = defaults.boolValue(forceRunOnceKey, false);
    if (run.force) {
        try {
            defaults.remove(forceRunOnceKey);
        } catch (const platform::SettingsError& error) {
            ula::logMessage(std::string("AppleMailIndexer: ") + forceRunOnceKey + " not cleared: " + error.what());
        }
        run.locator->invalidate();
    }

    // Looking for files costs a lookup per record, so it is done at most every reviveInterval
    // seconds, and in the indexer's first pass that gets here. It stands before the shortcut test
    // so that the count of actionable mails is read after any change made here.
    const auto now = scheduler.clock().now();
    if (!lastReviveCheck || now - *lastReviveCheck >= platform::seconds(reviveInterval)) {
        lastReviveCheck = now;
        std::vector<std::string> revived;
        for (const auto& record : fts->revivableRecords()) {
            if (!record.envelopeRowid || !run.live.contains(*record.envelopeRowid)) continue;
            const auto url = run.mailboxUrls.find(*record.envelopeRowid);
            const auto mailbox = url == run.mailboxUrls.end() ? std::nullopt : std::optional(url->second);
            if (run.locator->locate(*record.envelopeRowid, mailbox, false)) revived.push_back(record.externalId);
        }
        if (!revived.empty()) {
            fts->reviveForRetry(revived);
            ula::logMessage("AppleMailIndexer: " + std::to_string(revived.size()) +
                            " mails without .emlx have one now, retrying");
        }
    }

    const auto covered = fts->coveredEnvelopeRowids();
    std::int64_t missing = 0;
    // Counted over all mailboxes, also those not selected. A fully covered selection can therefore
    // still show missing mails.
    for (const auto rowid : run.live)
        if (!covered.contains(rowid)) ++missing;

    const bool sameFingerprint = stored.fingerprintHi == run.fingerprint.first &&
                                 stored.fingerprintLo == run.fingerprint.second;
    // All four conditions are needed: the same fingerprint alone would hide mails whose retry is
    // pending or a last pass that left work over. The count comes last because it needs the
    // database, while the others are already at hand.
    if (sameFingerprint && !run.force && storedCovered && fts->actionableIncompleteCount(run.skipPredicate()) == 0) {
        const auto live = static_cast<std::int64_t>(run.live.size());
        publish([&](AppleMailIndexerState& s) {
            s.lastCoverageEnvelope = live;
            s.lastCoverageMissing = missing;
        });
        refreshCounts();
        // Attachments may still be waiting although no mail is, so their worker is woken by the
        // shortcut too.
        if (!run.cancelled() && options.workers.nudgeAttachments) options.workers.nudgeAttachments(run.locator);
        publish([](AppleMailIndexerState& s) {
            s.isIndexing = false;
            s.isScanningMailFiles = false;
        });
        return false;
    }

    // Read only after the shortcut, since nothing but reconcileCopies needs the message ids.
    try {
        run.messageIds = reader->allRowidMessageIds();
    } catch (const std::exception&) {
        run.messageIds.reset();
    }
    // Without the records every mail would look new and start again at attempt 1, so the pass ends
    // instead.
    auto meta = fts->loadAllMeta();
    if (!meta) {
        ula::logMessage("AppleMailIndexer: meta snapshot unreadable \xE2\x80\x94 skipping run");
        endPassEarly();
        return false;
    }
    run.meta = std::move(*meta);

    // The counters describe one real pass. A pass that took the shortcut leaves those of the pass
    // before it on display.
    publish([](AppleMailIndexerState& s) {
        s.processedCount = 0;
        s.extractFailedCount = 0;
        s.filteredCount = 0;
        s.upsertFailedCount = 0;
        s.indexedAttachmentTextCount = 0;
        s.pendingOfficeAttachmentCount = 0;
        s.indexedOfficeAttachmentCount = 0;
        s.lastStreamEnd.clear();
    });
    ula::logMessage("AppleMailIndexer: run start \xE2\x80\x94 live=" + std::to_string(run.live.size()) +
                    " covered=" + std::to_string(covered.size()) + " missing=" + std::to_string(missing) +
                    " meta=" + std::to_string(run.meta.size()) + " force=" + (run.force ? "true" : "false"));
    return true;
}

// --- Extraction --------------------------------------------------------------------------

void AppleMailIndexer::extractAndIndex(IndexableItemStream& stream, PassRun& run, bool catchUp) {
    extractAll(stream, run,
               [&](std::optional<ExtractedBundle> result) { processResult(std::move(result), run, catchUp); });
    // Writes the last batch, which is usually smaller than batchSize, also after a stop request,
    // so that mails already extracted are not lost.
    flushPending(true, catchUp, run);
    // Filtered and already known mails move the cursor without filling a batch, so it is stored
    // here once more.
    persistCursor();
}

void AppleMailIndexer::rereadStoredTexts(PassRun& run) {
    const auto due = fts->textsToReread(options.catchupCap);
    if (due.empty() || run.cancelled()) return;
    std::set<std::string> waiting;
    std::vector<std::int64_t> rowids;
    for (const auto& mail : due) {
        // Without a rowid there is no file to look for, so the mail is taken off the list and
        // keeps its stored text.
        if (!mail.envelopeRowid) {
            fts->forgetTextToReread(mail.externalId);
            continue;
        }
        waiting.insert(mail.externalId);
        rowids.push_back(*mail.envelopeRowid);
    }
    std::int64_t rewritten = 0;
    if (!rowids.empty()) {
        auto stream = run.source->itemsForRowids(std::move(rowids));
        extractAll(stream, run, [&](std::optional<ExtractedBundle> result) {
            if (!result) return;
            const auto identity = header(result->headers, "resolved-message-id").value_or(result->externalId);
            // Results under an identity that is not waiting, or has been dealt with already, are
            // ignored. Each mail is thus handled once even when several results resolve to it.
            if (!waiting.erase(identity)) return;
            // Only a body read from the file replaces what is stored.
            if (header(result->headers, "emlx-body") == "1" && fts->rewriteText(identity, result->plainText))
                ++rewritten;
            else
                fts->forgetTextToReread(identity);
        });
    }
    // A stopped pass must not reach the loop below: mails it had no time for would be dropped from
    // the list without having been read.
    if (run.cancelled()) return;
    // Mails whose rowid gave no item keep their rows as they are.
    for (const auto& externalId : waiting) fts->forgetTextToReread(externalId);
    ula::logMessage("AppleMailIndexer: " + std::to_string(rewritten) + " of " + std::to_string(due.size()) +
                    " mails stored before their own text was kept read again");
    // More may be left than one pass takes. Asking for a single entry is enough to know, and a
    // follow-up then continues with the rest.
    if (options.schedulesFollowUps && !fts->textsToReread(1).empty()) trigger_->schedule(1);
}

void AppleMailIndexer::extractAll(IndexableItemStream& stream, PassRun& run,
                                  const std::function<void(std::optional<ExtractedBundle>)>& take) {
    // Held through a shared pointer by the pass and by each posted job, so the queue lives as long
    // as any job that may still write to it.
    struct Completed {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::optional<ExtractedBundle>> results; // guarded by mutex
    };
    const auto completed = std::make_shared<Completed>();
    platform::WorkerPool::Options poolOptions;
    poolOptions.label = "AppleMailIndexer.extract";
    poolOptions.workers = static_cast<std::int64_t>(options.parallelism);
    platform::WorkerPool extractions(std::move(poolOptions));
    // Counts items posted and not yet taken from the queue, whether their extraction is finished
    // or not. This bounds how many extracted texts can pile up while the pass's thread is busy
    // writing.
    std::size_t running = 0;
    const auto startNext = [&] {
        auto item = stream.next(run.stop);
        if (!item) return false;
        ++running;
        extractions.post([completed, item = std::move(*item)] {
            std::optional<ExtractedBundle> bundle;
            try {
                auto content = item.extractor();
                bundle = ExtractedBundle{item.externalId,          std::move(content.plainText),
                                         std::move(content.attachmentRefs), std::move(content.headers),
                                         content.createdAt,        content.modifiedAt};
            } catch (const std::exception& error) {
                // A failed extraction still delivers an empty result. Without it the pass's thread
                // would wait for a result that never comes.
                ula::logMessage("AppleMailIndexer extract error for " + item.externalId + ": " + error.what());
            }
            std::lock_guard lock(completed->mutex);
            completed->results.push_back(std::move(bundle));
            completed->ready.notify_one();
        });
        return true;
    };

    while (running < options.parallelism && !run.cancelled() && startNext()) {
    }
    while (running > 0 && !run.cancelled()) {
        std::optional<ExtractedBundle> result;
        {
            std::unique_lock lock(completed->mutex);
            completed->ready.wait(lock, [&] { return !completed->results.empty(); });
            result = std::move(completed->results.front());
            completed->results.pop_front();
        }
        --running;
        // The free slot is filled before the result is handled, so the workers stay busy while
        // take() writes to the database. When the stream has ended nothing is started, and running
        // falls to 0.
        if (!run.cancelled()) startNext();
        take(std::move(result));
    }
    // Extractions still running are awaited here and their results dropped.
    extractions.stop();
}

// Runs on the pass's thread, so PassRun needs no lock. Results come in completion order: rowid 102
// may be handled, and the cursor moved to it, before 101. A stop at that point leaves 101 below
// the cursor but uncovered, and uncovered rowids are what catchUp looks for.
void AppleMailIndexer::processResult(std::optional<ExtractedBundle> result, PassRun& run, bool catchUp) {
    publish([](AppleMailIndexerState& s) { ++s.processedCount; });
    // No status is written for a failed extraction, so its rowid stays uncovered and is a
    // candidate for catchUp.
    if (!result) {
        publish([](AppleMailIndexerState& s) { ++s.extractFailedCount; });
        return;
    }
    const auto& headers = result->headers;
    if (!run.selection.empty()) {
        const auto mailbox = header(headers, "mailbox-rowid");
        if (!mailbox || !run.selection.contains(*mailbox)) {
            publish([](AppleMailIndexerState& s) { ++s.filteredCount; });
            // Mails outside the selection still move the cursor, otherwise each pass would extract
            // them again. When the selection changes, the fingerprint changes with it, and catchUp
            // finds those that came into scope.
            if (!catchUp) advanceCursor(headers);
            return;
        }
    }
    const auto identity = header(headers, "resolved-message-id").value_or(result->externalId);
    const auto mailbox = header(headers, "mailbox");
    const auto emlxMtime = parseDouble(header(headers, "emlx-mtime"));
    const auto rowidText = header(headers, "rowid");
    const auto envelopeRowid = rowidText ? parseRowid(*rowidText) : std::nullopt;

    std::int64_t attempt = 1;
    bool skip = false;
    if (const auto known = run.meta.find(identity); known != run.meta.end()) {
        const auto& status = known->second.indexStatus;
        // Example: a mail recorded as empty after 2 attempts goes on with attempt 3, while one at
        // the attempt limit is not read again here.
        if (status == "inflight" || status == "success" || known->second.attemptCount >= MailFtsSqlite::attemptLimit)
            skip = true;
        else
            attempt = known->second.attemptCount + 1;
    }
    if (skip) {
        // Already indexed (or queued) under this identity: only this copy is new.
        if (envelopeRowid) fts->recordCopiesBatch({{*envelopeRowid, identity, mailbox, !isPlaceholder(identity)}});
        if (!catchUp) {
            // This copy arrived after the snapshot was taken and must be remembered, or
            // collectGarbage would prune the entry just recorded.
            if (envelopeRowid && *envelopeRowid > run.maxLiveRowid) run.newer.insert(*envelopeRowid);
            advanceCursor(headers);
        }
        return;
    }
    // Marked before the batch is written, so that a second copy of the same mail in this pass
    // takes the branch above instead of being queued twice. flushPending reads the attempt number
    // back from here.
    run.meta[identity] = {identity, "inflight", attempt, emlxMtime, nowSeconds(), std::nullopt, envelopeRowid};
    PendingEntry entry;
    entry.item = {identity,          header(headers, "subject"), senderLine(headers), mailbox,
                  result->createdAt, result->modifiedAt,         std::move(result->plainText)};
    entry.headers = headers;
    entry.attachmentRefs = std::move(result->attachmentRefs);
    entry.subject = header(headers, "subject");
    entry.emlxMtime = emlxMtime;
    entry.envelopeRowid = envelopeRowid;
    run.pending.push_back(std::move(entry));
    flushPending(false, catchUp, run);
}

void AppleMailIndexer::flushPending(bool final, bool catchUp, PassRun& run) {
    // Writes when batchSize mails have gathered, or whatever is there when final. An empty batch
    // does nothing.
    if (run.pending.empty() || (!final && run.pending.size() < batchSize)) return;
    std::vector<MailFtsSqlite::UpsertItem> items;
    items.reserve(run.pending.size());
    // The items are copied, not moved, because the text is needed again below to classify the
    // outcome.
    for (const auto& entry : run.pending) items.push_back(entry.item);
    const auto written = fts->upsertBatch(items);
    const double now = nowSeconds();

    for (std::size_t i = 0; i < run.pending.size(); ++i) {
        const auto& entry = run.pending[i];
        const auto& identity = entry.item.externalId;
        const auto known = run.meta.find(identity);
        // Taken before the record is replaced further down, so that the attempt number carries
        // over into the new record.
        const std::int64_t knownAttempts = known == run.meta.end() ? 0 : known->second.attemptCount;
        // A result list shorter than the batch counts as failure for the mails it does not reach.
        // A failed mail does not move the cursor itself and is marked, so that it is on record as
        // incomplete.
        if (i >= written.size() || !written[i]) {
            publish([](AppleMailIndexerState& s) { ++s.upsertFailedCount; });
            fts->markFailed(identity, entry.envelopeRowid, std::string("upsert failed"));
            run.meta[identity] = {identity,         "failed", knownAttempts, entry.emlxMtime, now, "upsert failed",
                                  entry.envelopeRowid};
            continue;
        }
        publish([&](AppleMailIndexerState& s) {
            ++s.indexedCount;
            if (entry.subject && !entry.subject->empty()) s.lastIndexedSubject = *entry.subject;
        });
        const std::int64_t attempt = known == run.meta.end() ? 1 : known->second.attemptCount;
        const auto outcome = classifyOutcome(entry.item.content, entry.headers, attempt);
        if (!catchUp && entry.envelopeRowid && *entry.envelopeRowid > run.maxLiveRowid)
            run.newer.insert(*entry.envelopeRowid);
        if (outcome == MailIndexOutcome::full || outcome == MailIndexOutcome::summaryOnly) {
            const auto reason = outcome == MailIndexOutcome::summaryOnly ? std::optional<std::string>("summary only")
                                                                         : std::nullopt;
            fts->markSuccess(identity, entry.emlxMtime, entry.envelopeRowid, reason);
            // Success resets the attempts to 0, for a mail settled with its summary as well; only
            // the reason tells that case apart.
            run.meta[identity] = {identity, "success", 0, entry.emlxMtime, now, reason, entry.envelopeRowid};
        } else {
            const bool fileSeen = header(entry.headers, "emlx-body") == "1" || entry.headers.contains("emlx-mtime");
            // The reason decides about timed retries: noEmlxRetryDelay looks only for "no emlx
            // yet", so a mail whose file was read and found empty causes no follow-up pass.
            const std::string reason = fileSeen ? "body empty" : "no emlx yet";
            fts->markEmpty(identity, entry.emlxMtime, entry.envelopeRowid, reason);
            run.meta[identity] = {identity, "empty", knownAttempts, entry.emlxMtime, now, reason, entry.envelopeRowid};
        }
        // Recorded for empty mails as well as for indexed ones.
        if (entry.envelopeRowid)
            fts->recordCopiesBatch({{*entry.envelopeRowid, identity, entry.item.mailbox, !isPlaceholder(identity)}});
        if (header(entry.headers, "emlx-body") == "1") {
            // The attachment list of a mail read from its file goes to the
            // attachment worker; the others wait for a later pass.
            fts->syncAttachments(identity, entry.attachmentRefs, nowSeconds());
            // Marked only after the list is stored, so an interruption in between leaves the mail
            // still to be scanned.
            fts->markAttachmentsScanned(identity, 1);
        }
        // Moved only after the mail's row, status and copy have been written, so that the cursor
        // does not run ahead of them.
        if (!catchUp) advanceCursor(entry.headers);
    }
    run.pending.clear();
    if (!catchUp) persistCursor();
}

// --- Copies and catch-up -------------------------------------------------------------------

std::set<std::int64_t> AppleMailIndexer::reconcileCopies(const PassRun& run) {
    std::map<std::string, std::string> byMessageId;
    for (const auto& [externalId, record] : run.meta) {
        if (record.indexStatus != "success" || isPlaceholder(externalId)) continue;
        auto id = normalizedMessageId(externalId);
        // Leaving out empty ids keeps messages without a usable id from being matched with each
        // other. When two mails normalize to the same id, the first in the order of the map is
        // kept.
        if (!id.empty()) byMessageId.emplace(std::move(id), externalId);
    }
    std::set<std::int64_t> attributed;
    if (byMessageId.empty()) return attributed;

    const auto covered = fts->coveredEnvelopeRowids();
    std::vector<MailCopyEntry> batch;
    std::size_t recorded = 0;
    const auto write = [&] {
        if (batch.empty()) return;
        if (fts->recordCopiesBatch(batch)) recorded += batch.size();
        batch.clear();
    };
    for (const auto rowid : run.live) {
        if (covered.contains(rowid) || !run.messageIds) continue;
        const auto messageId = run.messageIds->find(rowid);
        if (messageId == run.messageIds->end()) continue;
        const auto target = byMessageId.find(normalizedMessageId(messageId->second));
        if (target == byMessageId.end() || !isInScope(rowid, run.selection, run.mailboxIds)) continue;
        const auto url = run.mailboxUrls.find(rowid);
        batch.push_back({rowid, target->second,
                         url == run.mailboxUrls.end() ? std::nullopt : std::optional(url->second), true});
        // Noted even if writing the batch fails later; finishPass checks these rowids against the
        // real coverage before it gives its verdict.
        attributed.insert(rowid);
        // 2300 copies are written as 1000, 1000 and, by the call after the loop, 300.
        if (batch.size() == reconcileBatch) write();
    }
    write();
    ula::logMessage("AppleMailIndexer: reconcileCopies recorded " + std::to_string(recorded) + " of " +
                    std::to_string(attributed.size()) + " live copies (header-only)");
    return attributed;
}

bool AppleMailIndexer::catchUp(PassRun& run) {
    // Read afresh, because pass 1 and reconcileCopies have just added copies.
    const auto covered = fts->coveredEnvelopeRowids();
    const auto known = fts->knownEnvelopeRowids();
    std::set<std::int64_t> missing;
    std::set<std::int64_t> fresh;
    for (const auto rowid : run.live) {
        if (covered.contains(rowid) || !isInScope(rowid, run.selection, run.mailboxIds)) continue;
        missing.insert(rowid);
        // Fresh rowids have no record at all, so no backoff applies to them. The other missing
        // ones have been seen before.
        if (!known.contains(rowid)) fresh.insert(rowid);
    }
    const double now = nowSeconds();
    std::set<std::int64_t> due;
    for (const auto& record : fts->incompleteRecords(std::nullopt, options.catchupCap)) {
        if (record.attemptCount > 4 || !record.envelopeRowid) continue;
        if (now < retryDue(record)) continue;
        const auto rowid = *record.envelopeRowid;
        // Keeping fresh rowids out makes the two sets disjoint, so the sum used for the overflow
        // test counts none twice.
        if (!fresh.contains(rowid) && isInScope(rowid, run.selection, run.mailboxIds)) due.insert(rowid);
    }
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(options.catchupCap, 0));
    std::vector<std::int64_t> list;
    // The order is the priority under the cap: never tried, then due for a retry, and last the
    // remaining missing ones if there is room.
    for (const auto* set : {&fresh, &due})
        for (const auto rowid : *set)
            if (list.size() < cap) list.push_back(rowid);
    for (const auto rowid : missing)
        if (list.size() < cap && !fresh.contains(rowid) && !due.contains(rowid)) list.push_back(rowid);
    // With a cap of 20000, 19990 fresh and 20 due rowids overflow by 10, and the pass cannot be
    // called fully covered. Missing rowids that are neither fresh nor due do not count, since they
    // would keep every pass from finishing its verdict.
    const bool overflow = cap < fresh.size() + due.size();
    if (list.empty()) return overflow;

    ula::logMessage("AppleMailIndexer: catchup " + std::to_string(list.size()) + " rowids (missing=" +
                    std::to_string(missing.size()) + " fresh=" + std::to_string(fresh.size()) +
                    " due=" + std::to_string(due.size()) + ")");
    auto stream = run.source->itemsForRowids(std::move(list));
    // With catchUp set, these older rowids do not touch the cursor or the set of newer messages.
    extractAndIndex(stream, run, true);
    return overflow;
}

// Pass 2, the clean-up tail and the end of the pass.
void AppleMailIndexer::finishPass(PassRun& run) {
    // The stop request is checked again before each step, so a stopped pass skips what is left. It
    // then stores no verdict either.
    if (!run.cancelled()) run.attributed = reconcileCopies(run);
    run.source->reporters.catchupFailure = [failed = run.catchupFailed] { *failed = true; };
    if (!run.cancelled()) run.catchupOverflow = catchUp(run);

    std::set<std::int64_t> alive = run.live;
    for (const auto rowid : run.newer)
        if (rowid > run.maxLiveRowid) alive.insert(rowid);
    std::optional<std::set<std::int64_t>> covered;
    if (!run.cancelled()) collectGarbage(alive, run.force);
    if (!run.cancelled()) electCanonicalRowids(run.meta);
    if (!run.cancelled()) syncMailboxes(run.mailboxUrls);
    if (!run.cancelled()) {
        purgePlaceholders();
        // Read after all removals, so that the published figures and the verdict describe what is
        // really left.
        covered = fts->coveredEnvelopeRowids();
        logCoverage(run.live, *covered);
    }
    if (!run.cancelled() && covered) {
        // Confirms that the copies found by message id were written and survived the clean-up.
        const bool attributedCovered = std::all_of(run.attributed.begin(), run.attributed.end(),
                                                   [&](std::int64_t rowid) { return covered->contains(rowid); });
        const bool fullyCovered = run.mailboxesRead && run.messageIds && attributedCovered && !run.catchupOverflow &&
                                  !*run.catchupFailed && fts->actionableIncompleteCount(run.skipPredicate()) == 0;
        // The fingerprint is the one from the start of the pass, so messages that arrived
        // meanwhile make the next comparison fail and are looked at. An incomplete pass is stored
        // too, with false, which keeps the next one from taking the shortcut.
        fts->setIndexState(run.fingerprint.first, run.fingerprint.second, fullyCovered, dbVersion);
    }
    refreshCounts();

    if (options.schedulesFollowUps && !run.cancelled()) {
        std::set<std::int64_t> everyAlive = run.live;
        everyAlive.insert(run.newer.begin(), run.newer.end());
        const auto records = fts->incompleteRecords(std::string("empty"), followUpRecordLimit);
        if (const auto delay = noEmlxRetryDelay(records, everyAlive, nowSeconds())) {
            ula::logMessage("AppleMailIndexer: mails without .emlx, retry in " +
                            std::to_string(static_cast<std::int64_t>(*delay)) + " s");
            // The extra second makes sure the backoff is over when the pass runs; otherwise
            // catchUp could find the mail not yet due. A delay of 9.4 is logged as 9 s and
            // scheduled as 10.4.
            trigger_->schedule(*delay + 1);
        }
    }
    if (!run.cancelled() && options.workers.nudgeAttachments) options.workers.nudgeAttachments(run.locator);
    if (options.schedulesFollowUps) kickCloudWorker();
    // Reached by stopped passes as well, so the display does not stay on "indexing".
    publish([](AppleMailIndexerState& s) {
        s.isIndexing = false;
        s.isScanningMailFiles = false;
    });
}

void AppleMailIndexer::kickCloudWorker() {
    // Consent is asked for at each call, so a change of the setting takes effect with the next
    // pass.
    if (options.workers.kickCloud && OfficeConversionConsent::isCloudConversionAllowed(defaults))
        options.workers.kickCloud();
}

} // namespace trovix::mail
