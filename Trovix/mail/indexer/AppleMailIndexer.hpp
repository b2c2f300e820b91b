#pragma once
// AppleMailIndexer — keeps the mail full-text database (MailFtsSqlite) in step
// with the Mail folder's catalogue (the Envelope Index).
//
// Wake-ups: start() fires a pass at once, a poll timer fires one every 300 s,
// and file events below "<mail root>/V10/MailData" (inotify) signal the
// trigger (1.5 s debounce, 5 s at most). A pass may ask for a follow-up run
// for mails whose message file has not arrived yet. One pass at a time.
//
// One pass (runPass):
//   pass 0   the catalogue's rowids; once they read, the texts of mails
//            stored before the content format kept their marks are read once
//            more from their files (MailFtsSqlite::textsToReread, at most
//            catchupCap a pass; a mail whose file gives no body keeps its
//            row); the catalogue's mailboxes, the fingerprint; when it
//            equals the stored one, the last pass covered everything and
//            nothing is actionable, the pass ends at once and writes nothing;
//   pass 1   the messages above the cursor ("mailIndexLastSeenRowid") are
//            extracted, max(2, processors) at once, and written in batches of
//            100 (one transaction each) with their status, copy and
//            attachment list; the cursor moves up in memory and is stored
//            with each batch and when the stream ends;
//   pass 2   further copies of indexed mails are recorded from the catalogue
//            alone; uncovered and due rowids (at most catchupCap) are
//            extracted again;
//   tail     copies of vanished messages are pruned and mails without a copy
//            removed, canonical copies elected, stored mailboxes synced,
//            placeholder rows purged, coverage published, the fingerprint
//            stored with the verdict "fully covered".
// Attachments and Office conversion are the workers' business: the pass
// hands them over through MailIndexerWorkers.
//
// Published state: state() gives a copy; observe() hears every change on the
// thread that made it (views hop to the main thread themselves).
//
// Threads: the lifecycle queue "AppleMailIndexer.lifecycle" owns the poll
// timer, the file watcher and the locator cache; the trigger's queue its own
// state; a pass runs on the trigger's run thread. start() and stop() wait for
// the lifecycle queue. The destructor (and, for the shared indexer, the end
// of the process) stops everything and joins the running pass.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/indexer/MailIndexTrigger.hpp"
#include "UlaTools/AppHelpers.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class InotifyWatcher;
class SettingsStore;
} // namespace platform

namespace trovix::mail {

class AppleMailSource;
class IndexableItemStream;
struct IndexableItem;

/// Attachment states over all mails.
struct MailAttachmentCounts {
    std::int64_t searchable = 0;       ///< done, with text
    std::int64_t reading = 0;          ///< pending
    std::int64_t awaitingDownload = 0; ///< waiting for the mail program to fetch the file
    std::int64_t backlog = 0;          ///< mails whose attachments were not listed yet

    bool operator==(const MailAttachmentCounts&) const = default;
};

/// What the indexer shows: progress, totals and diagnostics.
struct AppleMailIndexerState {
    std::int64_t indexedCount = 0;
    std::string lastIndexedSubject;
    bool isIndexing = false;
    bool isScanningMailFiles = false;
    std::int64_t indexedAttachmentTextCount = 0;
    std::int64_t processedCount = 0;
    std::int64_t extractFailedCount = 0;
    std::int64_t filteredCount = 0;
    std::int64_t upsertFailedCount = 0;
    std::int64_t lastCoverageEnvelope = 0;
    std::int64_t lastCoverageMissing = 0;
    std::string lastStreamEnd;
    std::int64_t lastBatchIndex = 0;
    std::int64_t lastBatchSize = 0;
    std::int64_t lastBatchLastRowid = 0;
    std::int64_t successCount = 0;
    std::int64_t emptyCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t pendingOfficeAttachmentCount = 0;
    std::int64_t indexedOfficeAttachmentCount = 0;
    MailAttachmentCounts attachmentCounts;
    std::int64_t mailboxSyncTick = 0;
    /// Why the last pass could not read the Envelope Index (the reader's
    /// description); none once a pass read it.
    std::optional<std::string> envelopeIndexError;
};

/// Where the pass hands work to the attachment and cloud workers. Every
/// hook may be empty; each must return quickly.
struct MailIndexerWorkers {
    /// Gives the attachment worker the pass's locator and wakes it.
    std::function<void(std::shared_ptr<EmlxLocator>)> nudgeAttachments;
    std::function<void()> stopAttachments;
    std::function<void()> startCloud;
    std::function<void()> stopCloud;
    /// Merge downloaded results, upload pending jobs, poll jobs in flight;
    /// called only while remote conversion is allowed.
    std::function<void()> kickCloud;
};

/// How one written mail turned out.
enum class MailIndexOutcome {
    full,        ///< from its message file
    empty,       ///< nothing to index
    retryLater,  ///< no message file yet, fewer than 5 attempts
    summaryOnly, ///< no message file after 5 attempts: the catalogue's summary
};

class AppleMailIndexer {
public:
    /// User-settings keys.
    static constexpr const char* cursorKey = "mailIndexLastSeenRowid";
    static constexpr const char* selectionKey = "mailIndexedAccountUuids";
    static constexpr const char* forceRunOnceKey = "mailIndexForceRunOnce";
    /// The version stored with the fingerprint.
    static constexpr const char* dbVersion = "v9";
    static constexpr double pollInterval = 300;
    static constexpr MailIndexTrigger::Timing triggerTiming{1.5, 5.0};
    static constexpr std::size_t batchSize = 100;
    static constexpr double reviveInterval = 600;
    static constexpr double countsRefreshInterval = 2.0;

    struct Options {
        /// The Mail folder; empty: MailRootBookmark::shared().mailRoot().
        std::function<std::filesystem::path()> mailRoot;
        /// Empty: the standard store. Must outlive the indexer.
        platform::SettingsStore* defaults = nullptr;
        /// The pass may schedule follow-ups and kick the cloud worker.
        bool schedulesFollowUps = true;
        /// Catch-up rowids per pass.
        std::int64_t catchupCap = 20000;
        /// Opens the catalogue; empty: EnvelopeIndexReader's constructor.
        std::function<std::unique_ptr<EnvelopeIndexReader>(const std::filesystem::path&)> openSnapshotReader;
        MailIndexerWorkers workers;
        /// Extractions at once; 0: the number of processors, at least 2.
        std::size_t parallelism = 0;
    };

    /// Opens the mail database and counts its mails; starts nothing.
    explicit AppleMailIndexer(Options options);
    /// With the default options.
    AppleMailIndexer();
    /// stopAndJoin().
    ~AppleMailIndexer();
    AppleMailIndexer(const AppleMailIndexer&) = delete;
    AppleMailIndexer& operator=(const AppleMailIndexer&) = delete;

    /// The process-wide indexer, made on first use; the end of the process
    /// (platform::stopProcessWorkers) stops it, joins its pass and closes its
    /// database.
    static AppleMailIndexer& shared();

    /// Poll timer and file events (re)started, a pass fired, the cloud
    /// worker started. Not from the lifecycle queue or a pass.
    void start();
    /// Timer and file events gone, the trigger reset (a running pass is
    /// asked to stop), both workers stopped. Returns without waiting for the pass.
    void stop();
    /// stop(), then waits until the running pass has returned.
    void stopAndJoin();
    /// Closes the mail database (MailFtsSqlite::close), so that the process
    /// leaves no write-ahead log behind; at its end, after stopAndJoin().
    void closeDatabase();

    /// Recounts the database and publishes the counts. Any thread.
    void refreshCounts();
    /// The cached locator of `mailRoot`, or a new one that replaces it.
    /// Runs on the lifecycle queue (waits for it).
    std::shared_ptr<EmlxLocator> emlxLocator(const std::filesystem::path& mailRoot);
    /// The attachment worker's progress: `count` texts were just indexed.
    void attachmentTextIndexed(std::int64_t count);
    void incrementPendingOfficeCount();
    void incrementIndexedOfficeCount();

    AppleMailIndexerState state() const;
    /// Calls `handler` after every change of the state, on the changing thread.
    [[nodiscard]] ula::EventSubject::Subscription observe(std::function<void()> handler);

    /// The selected mailbox rowids ("mailIndexedAccountUuids" entries that are
    /// whole numbers); empty for all mailboxes.
    std::set<std::string> selectedMailboxIds() const;
    static bool isInScope(std::int64_t rowid, const std::set<std::string>& selection,
                          const std::map<std::int64_t, std::int64_t>& mailboxIds);
    /// The cursor (0 when absent): the one in memory while it is ahead of the
    /// stored one, else the stored one.
    std::int64_t lastSeenRowid() const;
    /// Raises the cursor in memory to the headers' "rowid" when that is greater.
    void advanceCursor(const std::map<std::string, std::string>& headers);
    /// Stores a cursor that is ahead of the stored one. Writing the settings
    /// file costs a rename and two fsyncs, so the pass stores once per batch
    /// and when its stream ends (stopped or not); a crash repeats at most one
    /// batch, which the status ledger makes harmless.
    void persistCursor();

    /// The catalogue's fingerprint (hi, lo): lo over the rowids, hi over
    /// rowids, their mailboxes and the selection.
    static std::pair<std::int64_t, std::int64_t> fingerprint(const std::set<std::int64_t>& live,
                                                             const std::map<std::int64_t, std::string>& mailboxUrls,
                                                             const std::set<std::string>& selection);
    /// Seconds until the next "no emlx yet" mail of `alive` is due again.
    static std::optional<double> noEmlxRetryDelay(const std::vector<MailMetaRecord>& records,
                                                  const std::set<std::int64_t>& alive, double now);
    static MailIndexOutcome classifyOutcome(const std::string& content,
                                            const std::map<std::string, std::string>& headers, std::int64_t attempt);
    /// "Name <address>", the name, the address, or nothing.
    static std::optional<std::string> senderLine(const std::map<std::string, std::string>& headers);
    /// A decimal rowid with an optional sign; nothing for any other text.
    static std::optional<std::int64_t> parseRowid(const std::string& text);

    /// One indexing pass (normally the trigger's run).
    void runPass(std::stop_token stop);

    MailIndexTrigger& trigger() { return *trigger_; }
    /// The folder file events come from while started, if it existed then.
    std::optional<std::filesystem::path> watchedFolder() const;
    bool hasPollTimer() const;

private:
    struct Gate;
    struct PassRun;
    struct PendingEntry;
    struct ExtractedBundle;

    // Lifecycle (on `queue`).
    void startPollTimer();
    void startFileEvents();
    void stopTimerAndFileEvents();

    // Published state.
    void publish(const std::function<void(AppleMailIndexerState&)>& change);
    std::int64_t ftsRowCount();
    void publishFtsRowCount();

    // The pass (AppleMailIndexerPass.cpp).
    bool passZero(PassRun& run);
    void endPassEarly();
    /// Extracts the stream's items, options.parallelism at once, and hands
    /// each result to `take` on the pass's thread, in completion order.
    void extractAll(IndexableItemStream& stream, PassRun& run,
                    const std::function<void(std::optional<ExtractedBundle>)>& take);
    void extractAndIndex(IndexableItemStream& stream, PassRun& run, bool catchUp);
    /// Reads the texts of mails stored before their marks once more (at most
    /// catchupCap a pass; a follow-up pass for the rest).
    void rereadStoredTexts(PassRun& run);
    void processResult(std::optional<ExtractedBundle> result, PassRun& run, bool catchUp);
    void flushPending(bool final, bool catchUp, PassRun& run);
    std::set<std::int64_t> reconcileCopies(const PassRun& run);
    bool catchUp(PassRun& run);
    void finishPass(PassRun& run);
    void kickCloudWorker();

    // The clean-up tail (AppleMailIndexerCleanup.cpp).
    void collectGarbage(const std::set<std::int64_t>& alive, bool deduplicate);
    void electCanonicalRowids(const std::map<std::string, MailMetaRecord>& meta);
    void syncMailboxes(const std::map<std::int64_t, std::string>& mailboxUrls);
    void purgePlaceholders();
    void logCoverage(const std::set<std::int64_t>& live, const std::set<std::int64_t>& covered);

    double nowSeconds() const;

    Options options;
    platform::SettingsStore& defaults;
    platform::Scheduler& scheduler;
    std::unique_ptr<MailFtsSqlite> fts;

    mutable std::mutex stateMutex;
    AppleMailIndexerState published; // guarded by stateMutex
    ula::EventSubject changes;

    std::mutex progressLock;
    std::optional<platform::Instant> lastProgressRefresh; // guarded by progressLock; none: the distant past
    std::optional<platform::Instant> lastReviveCheck;     // the pass's own; none: the distant past
    bool contentFormatChecked = false;                    // the pass's own

    mutable std::mutex cursorLock;
    std::optional<std::int64_t> cursor; // guarded by cursorLock: ahead of the stored cursor, until persisted

    std::shared_ptr<Gate> gate;
    platform::SerialQueue queue{"AppleMailIndexer.lifecycle"};
    // Guarded by `queue` (only its thread touches them).
    std::optional<platform::Scheduler::TimerId> pollTimer;
    std::uint64_t pollTimerNumber = 0;
    std::unique_ptr<platform::InotifyWatcher> fileEvents;
    std::shared_ptr<EmlxLocator> cachedLocator;

    std::unique_ptr<MailIndexTrigger> trigger_; // last: its run uses everything above
};

} // namespace trovix::mail
