#pragma once
// The "Apple Mail" tab's model: the mail source switch, the indexer's status
// and counters, the attachment settings, the repairs, the clearing of the
// mail index and the Office conversion status.
//
// The counters come from two places: the mail indexer's published state
// (observed live, so a pass that ends redraws the pane at once) and the
// conversion jobs' store, read by the pane itself. While the pane is shown
// (start() to stop()) a 5 s timer on the shared scheduler rereads them:
// every tick while work is under way (jobs in flight, a pass, attachments
// being read or waiting), else on one tick in six. Every read and every
// repair runs on the model's own worker queue, one after another, never on
// the main thread; results come back through the main executor. A refresh
// still running when the next tick comes is not started again.
//
// Main thread, except where a member says otherwise.

#include "Platform/MainTimer.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/models/preferences/StoredSettings.hpp"

#include <QLocale>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace trovix::models::preferences {

/// The pane's text of `key`: its translation, else the key itself.
QString mailPaneText(const char* key);

/// The text of `key` (its translation, else the key itself) with every
/// "__magic_placeholder__" replaced by `number` in `locale`'s integer format
/// (with grouping).
QString mailNumberText(const char* key, std::int64_t number, const QLocale& locale = QLocale());

/// The status line's state and its counts text.
struct MailStatusLine {
    enum class State { none, waitingForFirstSync, indexing, upToDate };
    State state = State::none;
    QString text;   ///< empty for none
    QString counts; ///< "1234" or "1234 (56 w/ attachments)"; empty with nothing indexed
};
MailStatusLine mailStatusLine(const trovix::mail::AppleMailIndexerState& state, bool sourceEnabled);

/// One line of the details box: an icon (or a spinner) and a text.
struct MailDetailRow {
    const char* symbol = nullptr; ///< the symbol's name; none: a spinner
    const char* tint = nullptr;   ///< "green", "orange", "red" or "secondary"
    QString text;
    bool operator==(const MailDetailRow&) const = default;
};

/// The attachment status rows: searchable, reading or backlog, awaiting download.
std::vector<MailDetailRow> mailAttachmentRows(const trovix::mail::MailAttachmentCounts& counts,
                                              const QLocale& locale = QLocale());

/// What the details box shows of the Office conversion.
struct MailOfficeStatus {
    bool notice = false; ///< the notice box (conversion not allowed, attachments waiting)
    QString noticeLine;  ///< its first line
    std::vector<MailDetailRow> cloudRows;
    bool retryShown = false; ///< "Retry now" after the failed row
};
MailOfficeStatus mailOfficeStatus(bool conversionAllowed, std::int64_t pendingOfficeAttachments,
                                  const trovix::mail::MailCloudJobStatusCounts& jobs, const QLocale& locale = QLocale());

/// Jobs being worked on: pending, uploading, polling and downloaded.
std::int64_t mailJobsInFlight(const trovix::mail::MailCloudJobStatusCounts& jobs);

/// How the model reaches the mail indexer and the workers; shared() gives the
/// process-wide ones. Each is called on the model's worker queue, except
/// indexerState and observeIndexer (any thread).
struct MailPaneServices {
    std::function<trovix::mail::AppleMailIndexerState()> indexerState;
    std::function<ula::EventSubject::Subscription(std::function<void()>)> observeIndexer;
    /// Reads the mail index's counts on the calling thread and publishes them.
    std::function<void()> refreshIndexerCounts;
    std::function<void()> startIndexer;
    std::function<void()> nudgeAttachmentWorker;
    /// One pass of the conversion worker (merge, upload, poll).
    std::function<void()> runCloudWorker;

    static MailPaneServices shared();
};

/// What the pane asks of the application-wide state; the global state gives
/// it (Trovix/state/PreferencesPaneStates.hpp). Main thread.
struct MailPaneGlobalState {
    /// The Apple Mail source is on.
    std::function<bool()> sourceEnabled;
    /// Turns the source on or off as the switch asks (on may show the
    /// onboarding sheet first).
    std::function<void(bool)> requestSourceEnabled;
    /// Shows the mail onboarding sheet.
    std::function<void()> showOnboarding;
    /// Calls `handler` after every change of the sidebar's entries until
    /// `receiver` is gone.
    std::function<void(QObject& receiver, std::function<void()> handler)> observeSidebar;
};

class MailPaneModel : public QObject {
    Q_OBJECT
public:
    static constexpr double refreshInterval = 5.0;
    static constexpr const char* sourceEnabledKey = "mailSourceEnabled";
    /// The size limit menu's values in MB.
    static constexpr std::array<std::int64_t, 4> sizeLimitOptions{25, 50, 100, 200};

    /// The number tags of the rows, in their order on the pane.
    enum class Row : int {
        sourceToggle = 9330,
        statusLine = 9339,
        detailsBox = 9338,
        sizeLimit = 9331,
        ocrImages = 9333,
        ocrAllPages = 9334,
        plainAttachments = 9335,
        emlAttachments = 9336,
        officeAttachments = 9337,
        accountButtons = 9332,
    };

    /// `idleDraw` gives a uniform integer 0…5 (empty: a random one).
    MailPaneModel(MailPaneGlobalState globalState, platform::SettingsStore& settings,
                  MailPaneServices services = MailPaneServices::shared(), std::function<int()> idleDraw = {},
                  QObject* parent = nullptr);
    ~MailPaneModel() override;

    // --- Shown -------------------------------------------------------------------
    /// The pane came on screen: the counts are read and the timer (re)started.
    void start();
    /// The pane went away: the timer stops.
    void stop();
    bool timerRunning() const { return timer.pending(); }
    /// One timer tick (the timer calls it).
    void refreshOnTimer();
    /// Rereads the jobs' and the indexer's counts unless a read is running.
    void reloadCounts();
    /// A read or repair runs on the worker queue.
    bool busy() const { return running > 0; }
    platform::SettingsStore& settings() const { return values.settings(); }

    // --- State -------------------------------------------------------------------
    bool sourceEnabled() const;
    /// Whether the row with `tag` takes input ("Reconfigure accounts…" for
    /// the account row; "Clear mail index" and the source switch always do).
    bool rowEnabled(Row tag) const;
    const trovix::mail::AppleMailIndexerState& indexer() const { return indexerState; }
    const trovix::mail::MailCloudJobStatusCounts& cloudJobCounts() const { return jobCounts; }
    bool conversionAllowed() const;
    MailStatusLine statusLine() const { return mailStatusLine(indexerState, sourceEnabled()); }
    QString successText() const;
    /// Empty while no mail is without body.
    QString emptyBodyText() const;
    /// Empty while no extraction failed.
    QString extractionErrorText() const;
    std::vector<MailDetailRow> attachmentRows() const { return mailAttachmentRows(indexerState.attachmentCounts); }
    MailOfficeStatus officeStatus() const;
    bool retryEmptyBodiesEnabled() const;
    bool cleanupStaleEnabled() const { return !indexerState.isIndexing; }

    // --- Attachment settings -----------------------------------------------------
    std::int64_t sizeLimitMB() const;
    /// The stored limit's place in sizeLimitOptions; -1 for any other value.
    int sizeLimitIndex() const;
    void setSizeLimitMB(std::int64_t megabytes);
    /// The attachment switches by their settings key (MailIndexSettings).
    bool attachmentSetting(const char* key) const;
    void setAttachmentSetting(const char* key, bool on);

    // --- Actions -----------------------------------------------------------------
    /// The source switch: off at once; on only through the onboarding sheet
    /// unless the sidebar already has the Apple Mail entry.
    void setSourceEnabled(bool enabled);
    void reconfigureAccounts();
    /// Empties the mail index; only when that succeeded the cursor goes back
    /// to 0 and the counts are read again, else clearFailed().
    void clearMailIndex();
    /// Every mail not indexed successfully becomes pending; the indexer runs.
    void retryEmptyBodies();
    /// Removes the mails that kept failing for long.
    void cleanupStale();
    /// Failed conversion jobs become pending; with consent one worker pass runs.
    void retryCloudJobs();

Q_SIGNALS:
    /// Anything shown changed.
    void changed();
    /// The mail index could not be emptied; nothing was changed.
    void clearFailed();

private:
    /// Runs `work` on the worker queue, then `done` (if any) on the main thread.
    void runInBackground(std::function<void()> work, std::function<void()> done = {});
    void scheduleTick();

    MailPaneGlobalState globalState;
    StoredSettings values;
    MailPaneServices services;
    std::function<int()> idleDraw;
    trovix::mail::AppleMailIndexerState indexerState;
    trovix::mail::MailCloudJobStatusCounts jobCounts;
    platform::MainTimer timer;
    bool shown = false;
    bool reading = false; // a count read is queued or running
    int running = 0;      // background items queued or running
    std::shared_ptr<MailPaneModel*> lifetime;
    ula::EventSubject::Subscription indexerSubscription;
    std::unique_ptr<platform::SerialQueue> worker; // last: stopped first
};

} // namespace trovix::models::preferences
