#pragma once
// MailAttachmentWorker — makes the attachments of indexed mails searchable.
//
// The mail indexer hands it its EmlxLocator and nudges it near the end of each
// pass; a nudge starts a loop thread when none runs, and the loop runs passes
// until a pass ends with nothing new to do (a nudge during a pass asks for one
// more). One pass:
//   1. settings review: when the settings fingerprint changed since the last
//      review, outcomes that depended on a changed setting ("size",
//      "setting", "pageLimit") become pending again;
//   2. attachments awaiting download are rechecked, 300 rows per pass: mails
//      whose attachment folder now has files (or whose message file changed)
//      are listed again, so available parts become pending;
//   3. cycles: the newest mails with due attachments, 4 at a time on their own
//      threads, each mail at most once per pass; when none is left, the next
//      50 mails whose attachment list was never recorded are listed; the pass
//      ends when neither finds anything.
// Each due attachment's bytes are read from Mail's Attachments folder or its
// MIME part, its kind's step gives the outcome (MailAttachmentSteps), and the
// outcome with its settings hash is written to the ledger, which appends the
// text to the mail's full-text row.
//
// stop() cancels the loop (a pass ends at its next check: before each cycle,
// attachment and PDF page) and drops the locator; stopAndJoin() also waits
// for every loop thread, and later nudges are dropped. Passes never overlap. onProgress runs on the loop
// thread after each batch with the number of attachments that got a text.
// Any thread.

#include "Platform/Clock.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailMimePart.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace trovix::mail {

class MailAttachmentWorker {
public:
    struct Options {
        /// Empty: the standard store. Must outlive the worker.
        const platform::SettingsStore* defaults = nullptr;
        /// Empty: the system clock.
        const platform::Clock* clock = nullptr;
        std::function<void(std::int64_t)> onProgress;
        /// Runs for every Office attachment queued or held back for want of consent.
        std::function<void()> onPendingOffice;
    };

    /// Where an attachment's bytes are, as the mail's message files tell.
    struct Source {
        MailAttachmentRef ref;
        std::optional<MailMimePart> inlinePart; ///< for an inline attachment
        std::string contentType;                ///< the part's content-type field; empty when unknown
        /// The parsed message file whose body inlinePart's body views.
        std::shared_ptr<const ParsedEmlx> message;
        /// The Mail folder an external file is read in (openMailFolderFile).
        std::filesystem::path mailRoot;
    };
    /// A mail's attachments by part id; `found` is false when none of its
    /// message files could be read.
    struct SourceMap {
        std::map<std::string, Source> sources;
        bool found = false;
    };

    static constexpr std::size_t batchSize = 4;
    static constexpr std::int64_t backlogLimit = 50;
    static constexpr std::int64_t awaitingLimit = 300;

    explicit MailAttachmentWorker(Options options);
    /// stopAndJoin().
    ~MailAttachmentWorker();
    MailAttachmentWorker(const MailAttachmentWorker&) = delete;
    MailAttachmentWorker& operator=(const MailAttachmentWorker&) = delete;

    /// The process-wide worker, fed to the shared mail indexer's counters;
    /// the end of the process stops and joins it.
    static MailAttachmentWorker& shared();

    /// Hands over the locator (replacing an earlier one) and nudges.
    void nudge(std::shared_ptr<EmlxLocator> locator);
    /// Starts a loop when there is a locator and none runs; else asks the
    /// running loop for one more pass.
    void nudge();
    void stop();
    void stopAndJoin();
    /// Closes the mail database (MailFtsSqlite::close); at the end of the
    /// process, after stopAndJoin().
    void closeDatabase();
    /// True while a loop thread works.
    bool isRunning() const;

    /// The current settings, after reopening outcomes whose settings changed.
    MailIndexSettings reviewSettings();
    /// One pass (normally the loop's).
    void runPass(std::stop_token stop);

    // --- Steps, without the worker's state ------------------------------------------

    static SourceMap resolveSources(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator);
    /// The map's references in part-id order.
    static std::vector<MailAttachmentRef> sortedRefs(const SourceMap& map);
    /// The decoded bytes of an attachment: the whole external file, read only
    /// inside its Mail folder, or the inline part's body decoded; nothing when
    /// they can't be read or are missing.
    static std::optional<std::string> sourceBytes(const Source& source);
    /// Extracts the mail's due attachments; the number that got a text.
    static std::int64_t processMail(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                    const MailIndexSettings& settings, const MailAttachmentCloudBridge& bridge,
                                    const platform::Clock& clock, std::stop_token stop = {});
    /// Lists again the awaiting mails whose files may have arrived; the cursor to go on from.
    static std::optional<MailAttachmentCursor> recheckAwaitingDownloads(MailFtsSqlite& fts, EmlxLocator& locator,
                                                                        const std::optional<MailAttachmentCursor>& cursor,
                                                                        const platform::Clock& clock);
    /// Records the attachment lists of up to `limit` mails never listed; their number.
    static std::int64_t scanBacklog(MailFtsSqlite& fts, EmlxLocator& locator, std::int64_t limit,
                                    const platform::Clock& clock);

private:
    void run(std::stop_token stop, std::uint64_t generation);
    static void recordRefs(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator, double now);

    const platform::SettingsStore& defaults;
    const platform::Clock& clock;
    std::function<void(std::int64_t)> onProgress;
    MailFtsSqlite fts;
    MailAttachmentCloudBridge bridge;

    std::mutex passMutex; // one pass at a time, also across a stop and a new loop
    std::optional<std::int64_t> reviewedSettings;            // guarded by passMutex
    std::optional<MailAttachmentCursor> awaitingCursor;      // guarded by passMutex

    mutable std::mutex mutex;
    std::shared_ptr<EmlxLocator> locator; // guarded by mutex
    std::jthread loop;                    // guarded by mutex
    bool looping = false;                 // guarded by mutex
    std::uint64_t generation = 0;         // guarded by mutex
    bool again = false;                   // guarded by mutex
    bool closed = false;                  // after stopAndJoin; guarded by mutex
    std::vector<std::jthread> retired;    // stopped loops, joined by stopAndJoin; guarded by mutex
};

} // namespace trovix::mail
