/*
 * Gathers what the Apple Mail pane shows and runs its repairs. Free functions turn counters and
 * consent into texts and rows; MailPaneModel feeds them from two cached copies, indexerState and
 * jobCounts, which are replaced only on the main thread. Anything that touches the mail stores
 * goes through runInBackground(): the work runs on the worker queue, then its completion is posted
 * to the main thread, updates the caches and emits changed(). The repairs end in reloadCounts(),
 * so the pane shows their outcome.
 */
#include "Trovix/models/preferences/MailPaneModel.hpp"

#include "Platform/Executor.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"
#include "Trovix/mail/attachments/MailCloudWorker.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <random>

namespace trovix::models::preferences {

namespace {

// Must match the marker in the keys and in their translations letter for letter. A text without it
// comes back unchanged, so the number would be missing.
constexpr const char* mailPanePlaceholder = "__magic_placeholder__";

/// The keys the pane shows: the source switch, the attachment settings and
/// the conversion consent (read by conversionAllowed()).
std::vector<std::string> mailPaneKeys() {
    return {MailPaneModel::sourceEnabledKey,
            trovix::mail::MailIndexSettings::sizeLimitKey,
            trovix::mail::MailIndexSettings::ocrAttachmentsKey,
            trovix::mail::MailIndexSettings::ocrAllPagesKey,
            trovix::mail::MailIndexSettings::plainAttachmentsKey,
            trovix::mail::MailIndexSettings::emlAttachmentsKey,
            trovix::mail::MailIndexSettings::officeAttachmentsKey,
            SettingsKeys::useCloudServiceKey,
            SettingsKeys::officeConversionConsentVersionKey};
}

/// The stored default of an attachment switch; the attachment worker
/// assumes the same for a missing key.
bool mailPaneSwitchDefault(std::string_view key) {
    // The parameter is a string_view, so the keys are compared by content, not by pointer. Reading
    // every page by OCR is off until chosen; any other key counts as on.
    return key != trovix::mail::MailIndexSettings::ocrAllPagesKey;
}

} // namespace

QString mailPaneText(const char* key) {
    // The context name is part of the lookup: with another one the translator finds nothing and
    // the pane falls back to the keys.
    return QCoreApplication::translate("MailPreferencesView", key);
}

QString mailNumberText(const char* key, std::int64_t number, const QLocale& locale) {
    // With 1234 and an English locale, "Reading attachments: __magic_placeholder__" becomes
    // "Reading attachments: 1,234".
    return mailPaneText(key).replace(QString::fromLatin1(mailPanePlaceholder),
                                     locale.toString(static_cast<qlonglong>(number)));
}

// A running pass outranks the counts. With the source off and nothing indexed no branch applies,
// so the state stays none and the text empty; with the source off but mails indexed the line still
// says up to date.
MailStatusLine mailStatusLine(const trovix::mail::AppleMailIndexerState& state, bool sourceEnabled) {
    MailStatusLine line;
    if (state.isIndexing) {
        line.state = MailStatusLine::State::indexing;
        line.text = mailPaneText("Indexing mail and attachments…");
    } else if (state.indexedCount < 1 && sourceEnabled) {
        line.state = MailStatusLine::State::waitingForFirstSync;
        line.text = mailPaneText("Waiting for first sync");
    } else if (state.indexedCount >= 1) {
        line.state = MailStatusLine::State::upToDate;
        line.text = mailPaneText("Mail index up to date");
    }
    // Plain digits in every locale: a technical count, not prose.
    if (state.indexedCount >= 1) {
        // Independent of the state above, so the counts also stand beside the text of a running
        // pass.
        line.counts = QString::number(state.indexedCount);
        if (state.indexedAttachmentTextCount >= 1)
            line.counts += QStringLiteral(" (%1 w/ attachments)").arg(state.indexedAttachmentTextCount);
    }
    return line;
}

std::vector<MailDetailRow> mailAttachmentRows(const trovix::mail::MailAttachmentCounts& counts, const QLocale& locale) {
    std::vector<MailDetailRow> rows;
    if (counts.searchable >= 1)
        rows.push_back({"paperclip", "green",
                        mailNumberText("Searchable attachments: __magic_placeholder__", counts.searchable, locale)});
    // Reading hides the backlog, so at most one of the two spinner rows appears. Searchable 3,
    // reading 2 and backlog 40 give two rows, for 3 and for 2; the 40 shows once reading is 0.
    if (counts.reading >= 1)
        rows.push_back(
            {nullptr, nullptr, mailNumberText("Reading attachments: __magic_placeholder__", counts.reading, locale)});
    else if (counts.backlog >= 1)
        rows.push_back({nullptr, nullptr,
                        mailNumberText("Checking attachments of earlier mails: __magic_placeholder__ left",
                                       counts.backlog, locale)});
    if (counts.awaitingDownload >= 1)
        rows.push_back({"icloud.and.arrow.down", "secondary",
                        mailNumberText("Attachments not yet downloaded by Apple Mail: __magic_placeholder__",
                                       counts.awaitingDownload, locale)});
    return rows;
}

// Merged and failed jobs are left out: they have rows of their own, and counting them here would
// keep refreshOnTimer() reading at every tick.
std::int64_t mailJobsInFlight(const trovix::mail::MailCloudJobStatusCounts& jobs) {
    return jobs.pending + jobs.uploading + jobs.polling + jobs.downloaded;
}

MailOfficeStatus mailOfficeStatus(bool conversionAllowed, std::int64_t pendingOfficeAttachments,
                                  const trovix::mail::MailCloudJobStatusCounts& jobs, const QLocale& locale) {
    MailOfficeStatus status;
    // Without consent the early return leaves cloudRows empty and retryShown false, so the notice
    // and the job rows never appear together.
    if (!conversionAllowed) {
        status.notice = pendingOfficeAttachments >= 1 || jobs.pending >= 1;
        if (status.notice)
            status.noticeLine = mailNumberText(
                "__magic_placeholder__ Office attachments not searched — conversion on our server is off",
                pendingOfficeAttachments, locale);
        return status;
    }
    if (jobs.merged >= 1)
        status.cloudRows.push_back(
            {"doc.text.magnifyingglass", "green",
             mailNumberText("__magic_placeholder__ Office attachments indexed (cloud)", jobs.merged, locale)});
    // With merged 5, pending 1, uploading 1 and failed 2 the rows read 5, 2 and 2: the middle one
    // is the sum of the jobs in flight.
    if (const auto inFlight = mailJobsInFlight(jobs); inFlight >= 1)
        status.cloudRows.push_back(
            {nullptr, nullptr,
             mailNumberText("__magic_placeholder__ Office attachments in cloud processing", inFlight, locale)});
    // Pushed last, because the retry button belongs directly after this row.
    if (jobs.failed >= 1) {
        status.cloudRows.push_back(
            {"exclamationmark.arrow.circlepath", "orange",
             mailNumberText("__magic_placeholder__ Office attachments with cloud error — retry running", jobs.failed,
                            locale)});
        status.retryShown = true;
    }
    return status;
}

MailPaneServices MailPaneServices::shared() {
    // The initializers go by position and must keep the order of the struct's fields. Four of them
    // share the type std::function<void()>, so swapping two would still compile. Each lambda looks
    // up its shared object when called, not when the services are built.
    return {
        [] { return trovix::mail::AppleMailIndexer::shared().state(); },
        [](std::function<void()> handler) { return trovix::mail::AppleMailIndexer::shared().observe(std::move(handler)); },
        [] { trovix::mail::AppleMailIndexer::shared().refreshCounts(); },
        [] { trovix::mail::AppleMailIndexer::shared().start(); },
        [] { trovix::mail::MailAttachmentWorker::shared().nudge(); },
        [] { trovix::mail::MailCloudWorker::shared().tick(); },
    };
}

// --- The model -----------------------------------------------------------------------------

MailPaneModel::MailPaneModel(MailPaneGlobalState globalState, platform::SettingsStore& settings,
                             MailPaneServices services, std::function<int()> idleDraw, QObject* parent)
    : QObject(parent), globalState(std::move(globalState)), values(settings, mailPaneKeys()),
      services(std::move(services)), idleDraw(std::move(idleDraw)), lifetime(std::make_shared<MailPaneModel*>(this)),
      worker(std::make_unique<platform::SerialQueue>("MailPaneModel.counts")) {
    // The parameters hide the members of the same name and have been moved from, hence this-> here
    // and below. The generator sits behind a shared_ptr because the lambda is not mutable, and
    // copies of the function then draw from one sequence. Both bounds are included, so 0 comes up
    // once in six draws on average.
    if (!this->idleDraw)
        this->idleDraw = [engine = std::make_shared<std::minstd_rand>(std::random_device{}())] {
            return std::uniform_int_distribution<int>(0, 5)(*engine);
        };
    // A change of a stored setting is passed on as the model's own signal, so the pane needs to
    // listen to one object only.
    connect(&values, &StoredSettings::changed, this, &MailPaneModel::changed);
    this->globalState.observeSidebar(*this, [this] { Q_EMIT changed(); });
    // Filled before the first event, so the accessors have real values as soon as the constructor
    // returns.
    indexerState = this->services.indexerState();
    const std::weak_ptr<MailPaneModel*> weak = lifetime;
    // The handler may run on another thread, so it captures no this, only the weak handle and a
    // copy of the state function. The state is read when the posted task runs, so several events
    // in a row all end with the latest one.
    indexerSubscription = this->services.observeIndexer([weak, state = this->services.indexerState] {
        // The indexer tells on the thread that changed it; the pane draws on the main thread.
        platform::mainExecutor().post([weak, state] {
            const auto self = weak.lock();
            if (!self || !*self) return;
            (*self)->indexerState = state();
            Q_EMIT(*self)->changed();
        });
    });
}

MailPaneModel::~MailPaneModel() {
    // First no new events, then the handle is cleared so that tasks already posted to the main
    // thread return early, then the queue stops. These tasks test both the lock and the pointer,
    // which is null from here on.
    indexerSubscription.cancel();
    *lifetime = nullptr;
    worker->stop();
}

// Call it on the main thread. `work` must not touch the model, which may be gone by the time it
// runs; copy what it needs into the captures. `done` may use this, because it is called only while
// the model lives.
void MailPaneModel::runInBackground(std::function<void()> work, std::function<void()> done) {
    // Raised here and lowered in the main-thread task, so the counter needs no lock and busy()
    // also covers the time an item waits in the queue.
    ++running;
    const std::weak_ptr<MailPaneModel*> weak = lifetime;
    worker->post([weak, work = std::move(work), done = std::move(done)] {
        work();
        platform::mainExecutor().post([weak, done] {
            const auto self = weak.lock();
            if (!self || !*self) return;
            // Lowered before `done` runs, so a `done` that calls reloadCounts() raises it again
            // for the new item.
            --(*self)->running;
            if (done) done();
        });
    });
}

// --- Shown and refreshed ---------------------------------------------------------------------

void MailPaneModel::start() {
    shown = true;
    // Read at once, so the pane doesn't show old counts until the first tick 5 seconds later.
    reloadCounts();
    scheduleTick();
}

void MailPaneModel::stop() {
    shown = false;
    timer.cancel();
}

void MailPaneModel::scheduleTick() {
    timer.start(refreshInterval, [this] {
        refreshOnTimer();
        // Each tick arms the next one. The test keeps a stop() made during the tick from being
        // undone.
        if (shown) scheduleTick();
    });
}

void MailPaneModel::refreshOnTimer() {
    // Judged by the cached values of the last read or event, so deciding costs no store access.
    const bool underWay = mailJobsInFlight(jobCounts) > 0 || indexerState.isIndexing ||
                          indexerState.attachmentCounts.reading > 0 || indexerState.attachmentCounts.backlog > 0;
    // Idle: one tick in six, so outside changes still show within about 30 s.
    if (!underWay && idleDraw() != 0) return;
    reloadCounts();
}

void MailPaneModel::reloadCounts() {
    if (reading) return;
    // Set before queuing and cleared in the completion, both on the main thread. A call in between
    // is dropped, not remembered.
    reading = true;
    // Shared by both steps: the worker fills it before the completion is posted, and the main
    // thread reads it only then, so it needs no lock.
    auto counts = std::make_shared<trovix::mail::MailCloudJobStatusCounts>();
    runInBackground(
        [counts, refresh = services.refreshIndexerCounts] {
            *counts = trovix::mail::MailCloudJobsSqlite().statusCounts();
            refresh();
        },
        [this, counts] {
            reading = false;
            jobCounts = *counts;
            // refresh() has already published the indexer's new counts on the worker, so this copy
            // contains them and both caches change before the one signal.
            indexerState = services.indexerState();
            Q_EMIT changed();
        });
}

// --- State -----------------------------------------------------------------------------------

bool MailPaneModel::sourceEnabled() const {
    return globalState.sourceEnabled();
}

bool MailPaneModel::rowEnabled(Row tag) const {
    // The source switch stays usable with the source off, otherwise it could not be turned on
    // again.
    return tag == Row::sourceToggle || sourceEnabled();
}

bool MailPaneModel::conversionAllowed() const {
    return OfficeConversionConsent::isCloudConversionAllowed(values.settings());
}

QString MailPaneModel::successText() const {
    return mailNumberText("__magic_placeholder__ fully indexed", indexerState.successCount);
}

QString MailPaneModel::emptyBodyText() const {
    if (indexerState.emptyCount < 1) return {};
    return mailNumberText("__magic_placeholder__ mails without body (retry running in background)",
                          indexerState.emptyCount);
}

QString MailPaneModel::extractionErrorText() const {
    if (indexerState.failedCount < 1) return {};
    return mailNumberText("__magic_placeholder__ extraction errors", indexerState.failedCount);
}

MailOfficeStatus MailPaneModel::officeStatus() const {
    // Combines both caches: the waiting attachments come from the indexer, the job counts from the
    // conversion store.
    return mailOfficeStatus(conversionAllowed(), indexerState.pendingOfficeAttachmentCount, jobCounts);
}

bool MailPaneModel::retryEmptyBodiesEnabled() const {
    // Either kind of incomplete mail is enough: 0 empty and 2 failed enable it, unless a pass
    // runs. retryEmptyBodies() doesn't test this itself.
    return !indexerState.isIndexing && indexerState.emptyCount + indexerState.failedCount > 0;
}

// --- Attachment settings ---------------------------------------------------------------------

std::int64_t MailPaneModel::sizeLimitMB() const {
    return values.intValue(trovix::mail::MailIndexSettings::sizeLimitKey, trovix::mail::MailIndexSettings::defaultSizeLimitMB);
}

int MailPaneModel::sizeLimitIndex() const {
    const auto found = std::find(sizeLimitOptions.begin(), sizeLimitOptions.end(), sizeLimitMB());
    // A stored 100 gives 2; a stored 75 is no menu value and gives -1, so check before using it as
    // an index.
    return found == sizeLimitOptions.end() ? -1 : static_cast<int>(found - sizeLimitOptions.begin());
}

void MailPaneModel::setSizeLimitMB(std::int64_t megabytes) {
    // Stored before the nudge is queued, so the attachment worker is woken only after the new
    // limit is set.
    values.set(trovix::mail::MailIndexSettings::sizeLimitKey, megabytes);
    runInBackground(services.nudgeAttachmentWorker);
}

bool MailPaneModel::attachmentSetting(const char* key) const {
    return values.boolValue(key, mailPaneSwitchDefault(key));
}

void MailPaneModel::setAttachmentSetting(const char* key, bool on) {
    values.set(key, on);
    runInBackground(services.nudgeAttachmentWorker);
}

// --- Actions ---------------------------------------------------------------------------------

void MailPaneModel::setSourceEnabled(bool enabled) {
    globalState.requestSourceEnabled(enabled);
    // The onboarding sheet leaves the source off: the switch shows that at once.
    Q_EMIT changed();
}

void MailPaneModel::reconfigureAccounts() {
    globalState.showOnboarding();
}

void MailPaneModel::clearMailIndex() {
    // Carries the result from the worker to the main thread, where the signal is emitted and the
    // setting written.
    auto cleared = std::make_shared<bool>(false);
    runInBackground([cleared] { *cleared = trovix::mail::MailFtsSqlite().clearAll(); },
                    [this, cleared] {
                        if (!*cleared) {
                            Q_EMIT clearFailed();
                            return;
                        }
                        // Follows the clearing, so a failure leaves index and cursor as they were.
                        // With the cursor back at 0 the emptied index can be filled from the
                        // beginning.
                        values.set(trovix::mail::AppleMailIndexer::cursorKey, 0);
                        reloadCounts();
                    });
}

void MailPaneModel::retryEmptyBodies() {
    // The order matters: the mails are reset first, then the lower counts are published, and only
    // then does the indexer start and find them pending.
    runInBackground(
        [refresh = services.refreshIndexerCounts, start = services.startIndexer] {
            trovix::mail::MailFtsSqlite().resetIncomplete();
            refresh();
            start();
        },
        [this] { reloadCounts(); });
}

void MailPaneModel::cleanupStale() {
    // The services are copied into the captures, so the work doesn't reach into the model from the
    // worker thread.
    runInBackground(
        [refresh = services.refreshIndexerCounts] {
            trovix::mail::MailFtsSqlite().cleanupStaleMeta();
            refresh();
        },
        [this] { reloadCounts(); });
}

void MailPaneModel::retryCloudJobs() {
    runInBackground(
        [&settings = values.settings(), runCloud = services.runCloudWorker] {
            trovix::mail::MailCloudJobsSqlite().resetFailed();
            // Asked again here, at run time: consent withdrawn meanwhile sends nothing.
            if (OfficeConversionConsent::isCloudConversionAllowed(settings)) runCloud();
        },
        [this] { reloadCounts(); });
}

} // namespace trovix::models::preferences
