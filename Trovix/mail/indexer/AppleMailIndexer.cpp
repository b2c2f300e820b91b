// The mail indexer's frame: life cycle, wake-ups and published state — see
// AppleMailIndexer.hpp. The pass is in AppleMailIndexerPass.cpp.
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Platform/ProcessorCount.hpp"

#include "Platform/Inotify/InotifyWatcher.hpp"
#include "Platform/SettingsStore.hpp"
#include "Platform/Shutdown.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"
#include "Trovix/mail/attachments/MailCloudWorker.hpp"
#include "UlaTools/Log.hpp"

#include <charconv>
#include <thread>

namespace fs = std::filesystem;

namespace trovix::mail {

// Timers of the shared scheduler reach the indexer only through the gate,
// which the destructor closes.
struct AppleMailIndexer::Gate {
    std::mutex mutex;
    AppleMailIndexer* indexer = nullptr; // guarded by mutex

    // The mutex stays held while the work is posted, so once the destructor has cleared `indexer`
    // no timer can queue anything more for it. The work itself runs later on the indexer's queue,
    // outside this lock.
    void post(const std::function<void(AppleMailIndexer&)>& work) {
        std::lock_guard lock(mutex);
        if (indexer) indexer->queue.post([i = indexer, work] { work(*i); });
    }
};

AppleMailIndexer::AppleMailIndexer(Options o)
    : options(std::move(o)),
      defaults(options.defaults ? *options.defaults : platform::SettingsStore::standard()),
      scheduler(platform::Scheduler::shared()), fts(std::make_unique<MailFtsSqlite>(scheduler.clock())),
      gate(std::make_shared<Gate>()) {
    if (!options.mailRoot) options.mailRoot = [] { return MailRootBookmark::shared().mailRoot(); };
    if (!options.openSnapshotReader)
        options.openSnapshotReader = [](const fs::path& url) { return std::make_unique<EnvelopeIndexReader>(url); };
    // Zero means "choose here": one usable processor still gives 2, eight give 8.
    if (options.parallelism == 0)
        options.parallelism = std::max(2u, static_cast<unsigned>(platform::usableProcessorCount()));
    gate->indexer = this;
    trigger_ = std::make_unique<MailIndexTrigger>(triggerTiming, [this](std::stop_token stop) { runPass(stop); });
    // Publishes the number of rows already stored, so observers see a count before the first pass
    // has run.
    const auto count = ftsRowCount();
    publish([count](AppleMailIndexerState& s) { s.indexedCount = count; });
}

AppleMailIndexer::AppleMailIndexer() : AppleMailIndexer(Options{}) {}

// The order matters: timer, watcher and pass end first, then the gate closes to late timers, and
// only then do the trigger and the queue go.
AppleMailIndexer::~AppleMailIndexer() {
    stopAndJoin();
    {
        std::lock_guard lock(gate->mutex);
        gate->indexer = nullptr;
    }
    // A poll tick still waiting in the queue does not reach the freed trigger: stopping has
    // emptied `pollTimer`, and the tick returns on that check.
    trigger_.reset();
    queue.stop();
}

AppleMailIndexer& AppleMailIndexer::shared() {
    static AppleMailIndexer* const instance = [] {
        // The workers register their own ends after this one, so they stop first.
        Options options;
        options.workers.nudgeAttachments = [](std::shared_ptr<EmlxLocator> locator) {
            MailAttachmentWorker::shared().nudge(std::move(locator));
        };
        options.workers.stopAttachments = [] { MailAttachmentWorker::shared().stop(); };
        options.workers.startCloud = [] { MailCloudWorker::shared().start(); };
        options.workers.kickCloud = [] { MailCloudWorker::shared().kick(); };
        // Never deleted, so references from `shared()` stay valid until the process ends; the
        // function registered below does the orderly shutdown instead of the destructor.
        auto* made = new AppleMailIndexer(std::move(options));
        platform::registerProcessWorker([made] {
            // Joined before the database closes, so that no pass is still running against it.
            made->stopAndJoin();
            made->closeDatabase();
        });
        return made;
    }();
    return *instance;
}

// --- Life cycle ----------------------------------------------------------------------

void AppleMailIndexer::start() {
    // Timer and watcher are set up and torn down on the queue, the same place poll ticks run, so
    // these steps cannot interleave.
    queue.sync([this] {
        startPollTimer();
        startFileEvents();
    });
    // Asks for the first pass now instead of after a whole poll interval.
    trigger_->fire();
    if (options.workers.startCloud) options.workers.startCloud();
}

// Silences timer and file events before resetting the trigger, since either could otherwise
// request a new pass right after the reset. Worker hooks are optional and skipped when unset. To
// wait for the pass as well, use `stopAndJoin`.
void AppleMailIndexer::stop() {
    queue.sync([this] { stopTimerAndFileEvents(); });
    trigger_->reset();
    if (options.workers.stopCloud) options.workers.stopCloud();
    if (options.workers.stopAttachments) options.workers.stopAttachments();
}

void AppleMailIndexer::stopAndJoin() {
    stop();
    trigger_->resetAndJoin();
}

void AppleMailIndexer::closeDatabase() {
    fts->close();
}

// Arms a one-shot timer that each valid tick arms again. Must run on the queue. Cancelling the
// previous timer first keeps a repeated `start()` from leaving two chains of ticks.
void AppleMailIndexer::startPollTimer() {
    if (pollTimer) scheduler.cancel(*pollTimer);
    // A tick that fired just before it was cancelled finds a newer number.
    const auto number = ++pollTimerNumber;
    // The timer holds the gate weakly, so one that outlives the indexer finds either no gate or a
    // closed one.
    pollTimer = scheduler.after(platform::seconds(pollInterval), [gate = std::weak_ptr<Gate>(gate), number] {
        if (auto open = gate.lock())
            open->post([number](AppleMailIndexer& self) {
                // Example: a tick made with number 4 is already queued when a restart arms number
                // 5; it sees 5 and returns. After a stop, `pollTimer` is empty and the tick
                // returns too.
                if (!self.pollTimer || number != self.pollTimerNumber) return;
                self.startPollTimer();
                self.trigger_->fire();
            });
    });
}

void AppleMailIndexer::startFileEvents() {
    fileEvents.reset();
    const auto folder = options.mailRoot() / "V10" / "MailData";
    std::error_code error;
    // Without the folder there is no watcher, and the poll timer alone keeps requesting passes.
    // The error code keeps a failing check from throwing.
    if (!fs::exists(folder, error)) return;
    // Every change below the folder (the catalogue's own writes included) is
    // one signal; the trigger's debounce turns a burst into one pass.
    auto signal = [trigger = trigger_.get()](const fs::path&) { trigger->signal(); };
    // The callbacks hold a bare pointer to the trigger, so the watcher must be gone before the
    // trigger is destroyed; the destructor ensures this through `stopAndJoin`.
    fileEvents = std::make_unique<platform::InotifyWatcher>(folder, signal, signal);
}

void AppleMailIndexer::stopTimerAndFileEvents() {
    if (pollTimer) scheduler.cancel(*pollTimer);
    pollTimer.reset();
    fileEvents.reset();
}

std::optional<fs::path> AppleMailIndexer::watchedFolder() const {
    std::optional<fs::path> folder;
    const_cast<platform::SerialQueue&>(queue).sync([&] {
        if (fileEvents) folder = fileEvents->root();
    });
    return folder;
}

bool AppleMailIndexer::hasPollTimer() const {
    bool has = false;
    const_cast<platform::SerialQueue&>(queue).sync([&] { has = pollTimer.has_value(); });
    return has;
}

// Keeps one locator and replaces it when the mail root differs. Callers share ownership, so a
// replaced locator lives on for whoever still uses it.
std::shared_ptr<EmlxLocator> AppleMailIndexer::emlxLocator(const fs::path& mailRoot) {
    std::shared_ptr<EmlxLocator> locator;
    queue.sync([&] {
        if (!cachedLocator || cachedLocator->mailRoot() != mailRoot)
            cachedLocator = std::make_shared<EmlxLocator>(mailRoot, scanEmlxFiles, EmlxLocator::defaultRefreshInterval);
        locator = cachedLocator;
    });
    return locator;
}

// --- Published state -------------------------------------------------------------------

AppleMailIndexerState AppleMailIndexer::state() const {
    std::lock_guard lock(stateMutex);
    return published;
}

ula::EventSubject::Subscription AppleMailIndexer::observe(std::function<void()> handler) {
    return changes.subscribe(std::move(handler));
}

// `change` runs under `stateMutex` and so must not call `state()` or `publish()`. Observers are
// told after the lock is released, which lets their handlers read `state()`.
void AppleMailIndexer::publish(const std::function<void(AppleMailIndexerState&)>& change) {
    {
        std::lock_guard lock(stateMutex);
        change(published);
    }
    changes.send();
}

std::int64_t AppleMailIndexer::ftsRowCount() {
    return fts->rowCount();
}

void AppleMailIndexer::publishFtsRowCount() {
    const auto count = ftsRowCount();
    publish([count](AppleMailIndexerState& s) { s.indexedCount = count; });
}

// Queries the database before publishing, so the state lock is not held meanwhile and observers
// get all the counts in one change.
void AppleMailIndexer::refreshCounts() {
    const auto count = ftsRowCount();
    const auto statuses = fts->statusCounts();
    const auto states = fts->attachmentStateCounts();
    const auto stateCount = [&](MailAttachmentState state) {
        const auto found = states.find(state);
        // A state that no attachment is in may be absent from the map and counts as 0.
        return found == states.end() ? 0 : found->second;
    };
    const MailAttachmentCounts attachments{fts->attachmentCounts(), stateCount(MailAttachmentState::pending),
                                           stateCount(MailAttachmentState::awaitingDownload),
                                           fts->mailsWithoutAttachmentScanCount()};
    publish([&](AppleMailIndexerState& s) {
        s.indexedCount = count;
        s.successCount = statuses.success;
        s.emptyCount = statuses.empty;
        s.failedCount = statuses.failed;
        s.attachmentCounts = attachments;
    });
}

// The running text count is published on each call with a positive count, but the full recount at
// most once per `countsRefreshInterval`.
void AppleMailIndexer::attachmentTextIndexed(std::int64_t count) {
    if (count > 0) publish([count](AppleMailIndexerState& s) { s.indexedAttachmentTextCount += count; });
    const auto now = scheduler.clock().now();
    {
        std::lock_guard lock(progressLock);
        if (lastProgressRefresh && now - *lastProgressRefresh < platform::seconds(countsRefreshInterval)) return;
        // Noted under the lock before the recount starts, so a second thread arriving meanwhile
        // returns instead of recounting too.
        lastProgressRefresh = now;
    }
    refreshCounts();
}

void AppleMailIndexer::incrementPendingOfficeCount() {
    publish([](AppleMailIndexerState& s) { ++s.pendingOfficeAttachmentCount; });
}

void AppleMailIndexer::incrementIndexedOfficeCount() {
    publish([](AppleMailIndexerState& s) { ++s.indexedOfficeAttachmentCount; });
}

// --- Selection and cursor -----------------------------------------------------------------

std::set<std::string> AppleMailIndexer::selectedMailboxIds() const {
    std::set<std::string> selection;
    // Entries that are not whole numbers are dropped. If none remain the set is empty, which
    // `isInScope` takes as no restriction.
    for (const auto& entry : defaults.stringList(selectionKey))
        if (parseRowid(entry)) selection.insert(entry);
    return selection;
}

bool AppleMailIndexer::isInScope(std::int64_t rowid, const std::set<std::string>& selection,
                                 const std::map<std::int64_t, std::int64_t>& mailboxIds) {
    const auto mailbox = mailboxIds.find(rowid);
    // A mail whose mailbox is unknown is in scope only without a selection: with {"12"} a mail in
    // mailbox 12 passes, one with no known mailbox does not.
    if (mailbox == mailboxIds.end()) return selection.empty();
    return selection.empty() || selection.contains(std::to_string(mailbox->second));
}

std::optional<std::int64_t> AppleMailIndexer::parseRowid(const std::string& text) {
    std::string_view digits(text);
    // `from_chars` takes a minus sign but no plus, so one leading plus is removed here; "+7" gives
    // 7, "++7" nothing.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be the number: "12a" stops early at the "a", and a value beyond 64 bits
    // reports an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::int64_t AppleMailIndexer::lastSeenRowid() const {
    const auto stored = defaults.intValue(cursorKey, 0);
    std::lock_guard lock(cursorLock);
    // The cursor in memory, when present, is progress not yet stored and takes precedence over the
    // setting.
    return cursor.value_or(stored);
}

// Moves the cursor in memory only; `persistCursor` stores it. Headers without a readable rowid
// leave it as it is.
void AppleMailIndexer::advanceCursor(const std::map<std::string, std::string>& headers) {
    const auto found = headers.find("rowid");
    if (found == headers.end()) return;
    const auto rowid = parseRowid(found->second);
    if (!rowid) return;
    const auto stored = defaults.intValue(cursorKey, 0);
    std::lock_guard lock(cursorLock);
    // Only a larger rowid counts, so mails may arrive in any order: with 100 stored, 105 and then
    // 103 leave 105.
    if (*rowid > cursor.value_or(stored)) cursor = *rowid;
}

// Works on a copy, so the settings are written without holding `cursorLock`.
void AppleMailIndexer::persistCursor() {
    std::optional<std::int64_t> ahead;
    {
        std::lock_guard lock(cursorLock);
        ahead = cursor;
    }
    if (!ahead) return;
    try {
        if (*ahead > defaults.intValue(cursorKey, 0)) defaults.set(cursorKey, *ahead);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("AppleMailIndexer: cursor not stored: ") + error.what());
        // The cursor stays in memory, so `lastSeenRowid` still reports it and the next call tries
        // again.
        return;
    }
    std::lock_guard lock(cursorLock);
    // Cleared only if unchanged since the copy: when 105 was stored but the cursor has reached 107
    // meanwhile, 107 is kept for the next call.
    if (cursor == ahead) cursor.reset();
}

double AppleMailIndexer::nowSeconds() const {
    return std::chrono::duration<double>(scheduler.clock().wallNow().time_since_epoch()).count();
}

} // namespace trovix::mail
