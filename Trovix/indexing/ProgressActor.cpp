/*
 * Keeps per-folder tallies of documents and OCR pages, turns them into a shown progress fraction,
 * and decides when a folder has gone quiet. Reports from the passes add to the tallies and stamp
 * the folder's last update; a self-rearming timer compares that stamp with the clock and closes
 * the folders that are due. A folder counts as settled while its settled stamp equals its last
 * update, so any new report reopens it just by moving the stamp. Registry, updater and settings
 * calls are made between short locked sections, so the folder list can change in the middle of a
 * check.
 */
#include "Trovix/indexing/ProgressActor.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <chrono>

namespace trovix::indexing {

namespace {

std::string composedPath(const std::filesystem::path& url) {
    return ula::nfcPath(url).string();
}

// The stored totals are a cache for the interface; a settings file that can't
// be written loses them until the next settling, which is logged and not
// fatal. The folders settled by one check are one write of the file.
void storeTotals(const std::vector<std::pair<std::string, nlohmann::json>>& totals) {
    // Checks that settle no folder end here and leave the settings file untouched.
    if (totals.empty()) return;
    try {
        platform::SettingsStore::standard().setValues(totals);
    } catch (const std::exception& e) {
        // Letting the exception out would skip the rearming at the end of runIdleCheck() and end
        // the idle loop, and would make removeRootFolder() leave before it forgets the folder.
        ula::logMessage("ProgressActor.storeTotal failed: " + std::string(e.what()));
    }
}

} // namespace

FolderDocumentCounts FolderDocumentCounts::of(const std::map<PimItemProcessingStates, std::int64_t>& states,
                                              std::int64_t waiting) {
    FolderDocumentCounts counts;
    for (const auto& [state, count] : states) {
        // With 7 documents in a final state and 3 in another, documents becomes 10 and finished 7.
        counts.documents += count;
        if (isTerminal(state)) counts.finished += count;
    }
    counts.waiting = waiting;
    return counts;
}

std::shared_ptr<ProgressActor> ProgressActor::create(ProgressRegistry* registry) {
    auto actor = std::shared_ptr<ProgressActor>(new ProgressActor(registry));
    // The first check can't be scheduled in the constructor: weak_from_this() is empty until a
    // shared_ptr owns the object.
    actor->scheduleIdleCheck(firstCheckDelaySeconds);
    return actor;
}

ProgressActor::ProgressActor(ProgressRegistry* registry)
    : registry(registry), scheduler(platform::Scheduler::shared()) {}

ProgressActor::~ProgressActor() {
    std::lock_guard lock(mutex);
    stopped = true;
    if (idleTimer) scheduler.cancel(*idleTimer);
}

double ProgressActor::nowSeconds() {
    const auto wall = platform::Scheduler::shared().clock().wallNow();
    return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

std::string ProgressActor::totalFilesCountKey(const std::filesystem::path& url) {
    return "totalFilesCount" + ula::storageFolderName(url);
}

void ProgressActor::setStopBusyTimer(std::function<void()> action) {
    std::lock_guard lock(stopBusyTimerMutex);
    stopBusyTimer = std::move(action);
}

void ProgressActor::runStopBusyTimer() {
    std::lock_guard lock(stopBusyTimerMutex);
    // The action runs with stopBusyTimerMutex held, so it must not call setStopBusyTimer() itself;
    // the mutex is not recursive.
    if (stopBusyTimer) stopBusyTimer();
}

void ProgressActor::scheduleIdleCheck(double delaySeconds) {
    // The timer holds only a weak pointer, so a waiting check does not keep the actor alive.
    std::weak_ptr<ProgressActor> weakSelf = weak_from_this();
    std::lock_guard lock(mutex);
    if (stopped) return;
    idleTimer = scheduler.after(platform::seconds(delaySeconds), [weakSelf] {
        if (auto self = weakSelf.lock()) self->runIdleCheck();
    });
}

void ProgressActor::runIdleCheck() {
    const bool settled = checkSettled();
    // The action is looked up when the main queue gets to it: its owner may
    // have replaced it (and gone away) in between.
    if (settled)
        platform::mainExecutor().post([weakSelf = weak_from_this()] {
            if (auto self = weakSelf.lock()) self->runStopBusyTimer();
        });
    // The next check is scheduled only after this one has finished, so the loop's checks never
    // overlap. After a settled result, new work may wait up to 10 s for its first check.
    scheduleIdleCheck(settled ? settledPollSeconds : busyPollSeconds);
}

void ProgressActor::addItemsToProcess(const std::filesystem::path& url, std::int64_t count) {
    const double now = nowSeconds();
    std::lock_guard lock(mutex);
    // A folder already listed keeps its place; only a new one goes to the front.
    if (std::find(keysSorted.begin(), keysSorted.end(), url) == keysSorted.end())
        keysSorted.insert(keysSorted.begin(), url);
    notProcessedDict[url] += count;
    // Each counting-in restarts the grace period that progressItems() applies to the shown
    // fraction.
    notProcessedDictDate[url] = now;
    lastUpdateDict[url] = now;
    settlingRetriesDict.erase(url);
}

void ProgressActor::addCompleted(const std::filesystem::path& url, std::int64_t count) {
    const double now = nowSeconds();
    std::lock_guard lock(mutex);
    completedDict[url] += count;
    lastUpdateDict[url] = now;
    settlingRetriesDict.erase(url);
}

void ProgressActor::addHandledOcrPages(const std::filesystem::path& url, std::int64_t count) {
    const double now = nowSeconds();
    std::lock_guard lock(mutex);
    handledOcrPagesDict[url] += count;
    lastUpdateDict[url] = now;
    settlingRetriesDict.erase(url);
    // A folder that recognises pages again is not shown as finished.
    if (auto it = progressDict.find(url); it != progressDict.end() && it->second >= 0.99) it->second = 0.99;
}

void ProgressActor::removeRootFolder(const std::filesystem::path& url) {
    // Stored before the lock is taken, since the settings store is called with no lock held.
    storeTotals({{totalFilesCountKey(url), 0}});
    std::lock_guard lock(mutex);
    notProcessedDict.erase(url);
    notProcessedDictDate.erase(url);
    completedDict.erase(url);
    handledOcrPagesDict.erase(url);
    progressDict.erase(url);
    std::erase(keysSorted, url);
    lastUpdateDict.erase(url);
    settledAtDict.erase(url);
    settlingRetriesDict.erase(url);
}

void ProgressActor::settlingFailed(const std::filesystem::path& url) {
    const double now = nowSeconds();
    std::lock_guard lock(mutex);
    if (std::find(keysSorted.begin(), keysSorted.end(), url) == keysSorted.end()) return;
    // Failures 1 to 3 move the stamp below and reopen the folder; the fourth returns here, so the
    // folder stays settled until a new report erases the counter.
    if (++settlingRetriesDict[url] > settlingRetries) return;
    lastUpdateDict[url] = now;
}

bool ProgressActor::checkSettled() {
    std::vector<std::filesystem::path> folders;
    {
        std::lock_guard lock(mutex);
        // The loop works on a copy because the lock is released for the registry calls.
        folders = keysSorted;
    }
    bool allSettled = true;
    std::vector<std::pair<std::string, nlohmann::json>> totals;
    for (const auto& url : folders) {
        double last = 0;
        {
            std::lock_guard lock(mutex);
            if (std::find(keysSorted.begin(), keysSorted.end(), url) == keysSorted.end()) continue; // removed meanwhile
            if (auto it = lastUpdateDict.find(url); it != lastUpdateDict.end()) last = it->second;
            // Comparing doubles for equality is sound here: the settled stamp is a copy of the
            // update stamp, not a computed value.
            if (auto it = settledAtDict.find(url); it != settledAtDict.end() && it->second == last) continue;
            // With the last report at 100.0, a check at 110.0 still leaves the folder open and one
            // at 111.5 goes on to settle it.
            if (nowSeconds() - last <= settleAfterSeconds) {
                allSettled = false;
                continue;
            }
        }
        // The job count covers the whole process, so one folder's jobs also hold back other
        // folders that are due.
        const std::int64_t busy = registry ? registry->pendingDocumentJobs() : 0;
        if (busy > 0) {
            std::lock_guard lock(mutex);
            // Moving the stamp makes the quiet period start again from the last check that still
            // saw jobs.
            lastUpdateDict[url] = nowSeconds();
            allSettled = false;
            continue;
        }
        // Settle: report what the folder's updater still holds, then close the
        // folder's counts.
        if (registry) {
            if (auto updater = registry->throttledProgressUpdater(composedPath(url))) updater->flushIfPending();
        }
        const std::int64_t waiting = finishFolder(url, totals);
        if (registry) registry->folderSettled(composedPath(url));
        std::lock_guard lock(mutex);
        // Documents waiting for a write keep the folder from showing as done.
        if (waiting == 0)
            progressDict[url] = 1.0;
        else if (auto shown = progressDict.find(url); shown != progressDict.end() && shown->second > 0.99)
            shown->second = 0.99;
        // Stores the stamp read at the start of this pass, not the current one. A report or a
        // settlingFailed() that came in during the settling has moved the update stamp, so the two
        // differ and the folder settles again.
        settledAtDict[url] = last;
    }
    storeTotals(totals);
    return allSettled;
}

std::int64_t ProgressActor::finishFolder(const std::filesystem::path& url,
                                         std::vector<std::pair<std::string, nlohmann::json>>& totals) {
    const auto counts = registry ? registry->documentCounts(composedPath(url)) : std::nullopt;
    std::int64_t total = 0;
    {
        std::lock_guard lock(mutex);
        if (counts) {
            completedDict[url] = counts->finished;
            notProcessedDict[url] = counts->documents;
        } else {
            // Without registry counts, 8 reported as done out of 10 handed in closes as 8 of 8.
            // The lookup also creates a missing completed entry as 0, which progressItems() needs
            // before it shows any progress.
            notProcessedDict[url] = completedDict[url];
        }
        total = completedDict[url];
    }
    totals.emplace_back(totalFilesCountKey(url), total);
    return counts ? counts->waiting : 0;
}

std::vector<ProgressItem> ProgressActor::progressItems() {
    // The registered folders' documents, asked of the registry with no lock held.
    std::map<std::filesystem::path, std::optional<FolderDocumentCounts>> documents;
    {
        std::lock_guard lock(mutex);
        for (const auto& url : keysSorted) documents[url] = std::nullopt;
    }
    if (registry)
        for (auto& [url, counts] : documents) counts = registry->documentCounts(composedPath(url));

    const double now = nowSeconds();
    std::lock_guard lock(mutex);
    std::vector<ProgressItem> items;
    for (const auto& url : keysSorted) {
        const auto notProcessed = notProcessedDict.find(url);
        if (notProcessed == notProcessedDict.end()) continue;
        const auto counted = documents.find(url);
        // Null for an unregistered folder and for one added after the registry was asked; both
        // fall back to the reported numbers.
        const auto* counts = counted != documents.end() && counted->second ? &*counted->second : nullptr;
        const auto completed = completedDict.find(url);
        // A registered folder counts its documents; one that is not, what was reported.
        const std::int64_t n = counts ? counts->documents : notProcessed->second;
        std::int64_t c = 0;
        if (counts)
            c = counts->finished;
        else if (completed != completedDict.end())
            c = completed->second;
        const std::int64_t w = counts ? counts->waiting : 0;
        const auto pagesIt = handledOcrPagesDict.find(url);
        const std::int64_t pages = pagesIt == handledOcrPagesDict.end() ? 0 : pagesIt->second;
        const auto progressIt = progressDict.find(url);
        double p = progressIt == progressDict.end() ? 0.0 : progressIt->second;
        // This tests the reported entry, not the registry's count, so a registered folder can list
        // finished documents and still show 0.0.
        if (completed == completedDict.end()) {
            // Nothing reported as done yet.
            items.push_back({url, n, pages, c, 0.0});
            continue;
        }
        // 3 of 4 gives 0.75 and 4 of 4 gives 0.99, leaving 1.0 to checkSettled(). The comparison
        // also keeps n = 0 away from the division.
        const double ratio = c < n ? static_cast<double>(c) / static_cast<double>(n) : 0.99;
        const auto dateIt = notProcessedDictDate.find(url);
        const double countedIn = dateIt == notProcessedDictDate.end() ? now : dateIt->second;
        // Counted in at 100.0 with 8 of 10 done, the target is 0.1 at 103.0 and 0.8 from 105.0 on.
        // A higher fraction already shown stays, because only a larger target replaces it.
        const double target = now < countedIn + countingInGraceSeconds ? countingInProgress : ratio;
        if (target > p) {
            progressDict[url] = target;
            p = target;
        }
        // A document waiting for a write keeps the folder from showing done.
        if (w > 0 && p > 0.99) progressDict[url] = p = 0.99;
        items.push_back({url, n, pages, c, p});
    }
    return items;
}

} // namespace trovix::indexing
