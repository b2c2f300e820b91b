/*
 * Carries documents through a remote conversion, from upload to recognised text, with process
 * branching on the item's current state. New items go to the upload manager, whose outcome comes
 * back through the actions set in setCallbacks to registerJobId or resolveUploadedItem; a
 * registered job re-enters process, which starts poll. A finished job passes through
 * handleCompleted into process again for conversion, and the end state leaves through one of the
 * two callbacks. The polling set, the job ids and downloadActive are shared by these steps under
 * one mutex. setCallbacks has to run before the first process, or results and state changes are
 * dropped.
 */
#include "Trovix/processing/PimItemsProcessingCloud.hpp"

#include "KelvaneClient/KelvaneError.hpp"
#include "Platform/Shutdown.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/PimItemCaseNames.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/NetworkStatusMonitor.hpp"

#include <new>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace trovix::processing {
namespace {

using kelvane::KelvaneError;
using kelvane::KelvaneErrorCase;
using States = PimItemProcessingStates;

std::mutex hookMutex;
// Allocated once and not deleted, so a worker thread still running during static destruction finds
// a live object.
std::function<void()>& resumeHook() { // guarded by hookMutex
    static auto* hook = new std::function<void()>();
    return *hook;
}

// The copy recorded for a document: new state and page count, a file row
// without mailbox, everything else as it was.
PimItem copyOf(const PimItem& item, States state, std::int64_t pages) {
    // Callers pass -1 for `pages` except for `complete`, which gets the converted count, and
    // `cloudProcessing`, which keeps the item's own.
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(), pages,
                   item.fileModifiedDate(), item.fileCreatedDate(), item.fileContentCreatedDate(), PimItemTypes::file,
                   item.searchResultType(), state, item.rootFolderUrl(), std::nullopt, item.indexedDate());
}

// The error_code overload doesn't throw; a path that can't be examined counts as missing, and the
// document is then passed over.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

} // namespace

std::shared_ptr<PimItemsProcessingCloud>
PimItemsProcessingCloud::create(bool useCloudService, bool lowResImages, std::shared_ptr<PdfProcessing> pdfProcessing,
                                std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
                                std::shared_ptr<const storage::CancellationToken> cancellationToken,
                                std::optional<fs::path> jobMappingUrl) {
    return create(useCloudService, lowResImages, std::move(pdfProcessing), std::move(kelvaneClient),
                  std::move(cancellationToken), std::move(jobMappingUrl), Environment{});
}

std::shared_ptr<PimItemsProcessingCloud>
PimItemsProcessingCloud::create(bool useCloudService, bool lowResImages, std::shared_ptr<PdfProcessing> pdfProcessing,
                                std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
                                std::shared_ptr<const storage::CancellationToken> cancellationToken,
                                std::optional<fs::path> jobMappingUrl, Environment environment) {
    auto url = jobMappingUrl ? *jobMappingUrl : KelvaneJobMap::defaultFile();
    // The constructor is private, so make_shared can't reach it. The instance must be owned by a
    // shared_ptr from the start because tasks, timers and uploads take shared_from_this.
    std::shared_ptr<PimItemsProcessingCloud> cloud(
        new PimItemsProcessingCloud(useCloudService, lowResImages, std::move(pdfProcessing), std::move(kelvaneClient),
                                    std::move(cancellationToken), std::move(url), std::move(environment)));
    cloud->loadJobMapping();
    return cloud;
}

// The parameters share their names with the members and are moved from, so later initialisers read
// `this->jobMappingUrl` and `this->kelvaneClient`; the bare names would give the emptied
// parameters. This relies on the declaration order in the class: jobMap after jobMappingUrl,
// uploadManager after kelvaneClient and env.
PimItemsProcessingCloud::PimItemsProcessingCloud(bool useCloudService, bool lowResImages,
                                                 std::shared_ptr<PdfProcessing> pdfProcessing,
                                                 std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
                                                 std::shared_ptr<const storage::CancellationToken> cancellationToken,
                                                 fs::path jobMappingUrl, Environment environment)
    : useCloud(useCloudService), lowRes(lowResImages), pdfProcessing(std::move(pdfProcessing)),
      kelvaneClient(std::move(kelvaneClient)), cancellationToken(std::move(cancellationToken)),
      jobMappingUrl(std::move(jobMappingUrl)), jobMap(KelvaneJobMap::forFile(this->jobMappingUrl)),
      env(std::move(environment)), uploadManager(UploadManager::create(this->kelvaneClient, env.uploads)) {}

void PimItemsProcessingCloud::setResumePendingCloudDocumentsHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    resumeHook() = std::move(hook);
}

platform::Scheduler& PimItemsProcessingCloud::scheduler() const {
    return env.scheduler ? *env.scheduler : platform::Scheduler::shared();
}

bool PimItemsProcessingCloud::connected() const {
    return env.connectedToInternet ? env.connectedToInternet()
                                   : ula::NetworkStatusMonitor::shared().connectedToInternet();
}

// The hash is written in decimal, so 42 gives "cloud_v2/42.pdf". Items with the same hash under
// the same root share one file.
fs::path PimItemsProcessingCloud::cloudWorkDirectory(const PimItem& item) {
    auto folder = rootFolderDataDirectoryUrl(item.rootFolderUrl()) / "cloud_v2";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder / (std::to_string(item.combinedHash()) + ".pdf");
}

// Fills only jobIds, where a loaded entry replaces one already held for the same hash. Nothing is
// polled yet: a loaded id takes effect when its document comes to process as `uploaded`.
void PimItemsProcessingCloud::loadJobMapping() {
    auto entries = jobMap->entries();
    std::lock_guard lock(mutex);
    for (auto& [hash, job] : entries) jobIds[hash] = std::move(job);
}

void PimItemsProcessingCloud::setCallbacks(CloudProcessingComplete complete, SavePimItem save) {
    {
        std::lock_guard lock(mutex);
        cloudProcessingComplete = std::move(complete);
        // Copied, not moved, because the upload action below captures `save` as well.
        savePimItem = save;
    }
    std::weak_ptr<PimItemsProcessingCloud> weak = weak_from_this();
    uploadManager->setActions(
        [weak, save](PimItem item, std::string jobId) {
            // The strong reference taken here carries the instance through the action, since
            // uploadOutcomeArrived may give up the one that kept it alive.
            if (auto self = weak.lock()) {
                self->uploadOutcomeArrived(item.combinedHash());
                self->registerJobId(item, jobId, save);
            }
        },
        [weak](PimItem item) {
            if (auto self = weak.lock()) {
                self->uploadOutcomeArrived(item.combinedHash());
                self->resolveUploadedItem(item);
            }
        });
}

// The callback is copied under the lock and called after it, so it may call back into this
// instance without deadlocking on the non-recursive mutex.
void PimItemsProcessingCloud::record(const PimItem& copy) {
    SavePimItem save;
    {
        std::lock_guard lock(mutex);
        save = savePimItem;
    }
    if (save) save(copy);
}

void PimItemsProcessingCloud::handToUploadManager(const PimItem& item) {
    {
        std::lock_guard lock(mutex);
        // Entered before add, because the outcome may arrive on another thread before add returns;
        // erasing first and inserting later would leave the hash pending and the instance holding
        // itself for good.
        pendingUploads.insert(item.combinedHash());
        if (!keepAliveWhileUploading) keepAliveWhileUploading = shared_from_this();
    }
    uploadManager->add(item);
}

void PimItemsProcessingCloud::uploadOutcomeArrived(std::uint32_t combinedHash) {
    // Declared before the lock and so destroyed after it: the reference is dropped with the mutex
    // already free.
    std::shared_ptr<PimItemsProcessingCloud> released;
    std::lock_guard lock(mutex);
    pendingUploads.erase(combinedHash);
    if (pendingUploads.empty()) released = std::move(keepAliveWhileUploading);
    // The caller holds its own reference, so `released` is never the last one here.
}

void PimItemsProcessingCloud::startTask(std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        // Counted before the thread exists, so a waitUntilIdle called right after this returns
        // already waits for the task.
        ++runningTasks;
    }
    runCountedTask(std::move(work));
}

void PimItemsProcessingCloud::runCountedTask(std::function<void()> work) {
    platform::startProcessThread([self = shared_from_this(), work = std::move(work)] {
        work();
        std::lock_guard lock(self->mutex);
        if (--self->runningTasks == 0) self->idle.notify_all();
    });
}

void PimItemsProcessingCloud::waitUntilIdle() const {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return runningTasks == 0; });
}

void PimItemsProcessingCloud::startCycle() {
    startTask([self = shared_from_this()] { self->poll(); });
}

// downloadActive stays true for the whole delay, and that keeps other cycles out. A document
// registered 3 s into a 10 s wait joins the polling set, its own poll returns at once, and a later
// cycle picks it up.
void PimItemsProcessingCloud::finishCycleAfter(double seconds) {
    auto finish = [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex);
            // Cleared before the new cycle starts; otherwise poll would find the flag set, return,
            // and polling would stop.
            self->downloadActive = false;
        }
        self->startCycle();
    };
    if (seconds <= 0) {
        finish();
        return;
    }
    scheduler().after(platform::seconds(seconds), std::move(finish));
}

// The caller must hold the mutex. The job map file is left alone here, so the returned id has to
// go to releaseJob once the mutex is released. Dropping the poll count gives a later upload of the
// same document a full set of attempts.
std::optional<std::string> PimItemsProcessingCloud::forgetLocked(const PimItem& item) {
    const auto hash = item.combinedHash();
    uploadedItems.erase(item);
    pollCounts.erase(hash);
    auto it = jobIds.find(hash);
    if (it == jobIds.end()) return std::nullopt;
    auto job = std::move(it->second);
    jobIds.erase(it);
    return job;
}

void PimItemsProcessingCloud::releaseJob(std::uint32_t combinedHash, const std::optional<std::string>& jobId) {
    if (jobId) jobMap->remove(combinedHash, *jobId);
}

void PimItemsProcessingCloud::forget(const PimItem& item) {
    std::optional<std::string> job;
    {
        std::lock_guard lock(mutex);
        job = forgetLocked(item);
    }
    releaseJob(item.combinedHash(), job);
}

void PimItemsProcessingCloud::process(const PimItem& item) {
    if (cancellationToken->isCancelled() || !fileExists(item.urlString())) return;
    const auto state = item.processingState();
    // Without consent only items that already depend on the service are changed; all other states
    // are left as they are.
    if (!useCloud) {
        if (state == States::uploaded || state == States::downloaded) {
            ula::logMessage("Cloud disabled, marking " + item.fileName() + " as cloudFailed (was " +
                            std::string(caseName(state)) + ")");
            record(copyOf(item, States::cloudFailed, -1));
        }
        return;
    }
    if (state == States::uploaded) {
        bool known;
        {
            std::lock_guard lock(mutex);
            known = jobIds.count(item.combinedHash()) > 0;
            if (known) {
                // insert keeps an equal element that is already there, so the old copy is erased
                // first to make the set hold the current one.
                uploadedItems.erase(item);
                uploadedItems.insert(item);
            }
        }
        if (known) {
            // Runs the cycle on the calling thread; if another cycle is active or waiting, it
            // returns at once and the document is left to that chain.
            poll();
        } else {
            ula::logMessage("No jobId for uploaded item " + item.fileName() + ", re-uploading");
            handToUploadManager(item);
        }
        return;
    }
    if (state == States::downloaded) {
        auto result = convertDownloadedItem(item);
        if (result) {
            const auto done = copyOf(item, States::complete, result->pageCount);
            CloudProcessingComplete complete;
            {
                std::lock_guard lock(mutex);
                complete = cloudProcessingComplete;
            }
            if (!complete) return;
            // Called without the mutex, which is taken again only to drop the document from the
            // polling set.
            complete(done, *result);
            std::lock_guard lock(mutex);
            uploadedItems.erase(item);
        } else {
            ula::logMessage("Cloud PDF processing failed for " + item.fileName() + ", marking as cloudFailed");
            {
                std::lock_guard lock(mutex);
                uploadedItems.erase(item);
            }
            record(copyOf(item, States::cloudFailed, -1));
        }
        return;
    }
    // Any state other than `uploaded` and `downloaded` ends up here, so a document that failed
    // earlier is uploaded afresh.
    const auto parked = copyOf(item, States::cloudProcessing, item.totalPageCount());
    // Recorded before the hand-over: a quick upload outcome could otherwise record its state first
    // and be overwritten by `cloudProcessing`.
    record(parked);
    handToUploadManager(parked);
}

void PimItemsProcessingCloud::registerJobId(const PimItem& item, const std::string& jobId, const SavePimItem& save) {
    {
        std::lock_guard lock(mutex);
        // Must be stored before process runs, which looks the id up by hash and would upload the
        // document again if it found none.
        jobIds[item.combinedHash()] = jobId;
    }
    jobMap->set(item.combinedHash(), jobId);
    if (save) save(item);
    process(item);
}

void PimItemsProcessingCloud::resolveUploadedItem(const PimItem& item) {
    bool nothingLeft;
    std::optional<std::string> job;
    {
        std::lock_guard lock(mutex);
        job = forgetLocked(item);
        // Ids loaded from the job map count too: if document A fails while an id for B is still
        // held, no re-processing is started.
        nothingLeft = uploadedItems.empty() && jobIds.empty();
        // The re-processing task counts from before the record below: whoever
        // sees the document recorded and waits for idleness also waits for it.
        if (nothingLeft) ++runningTasks;
    }
    releaseJob(item.combinedHash(), job);
    const auto state = item.processingState() == States::notSupported ? States::notSupported : States::cloudFailed;
    record(copyOf(item, state, -1));
    if (nothingLeft) {
        ula::logMessage("All uploaded items resolved, triggering cloud re-processing");
        // Uses runCountedTask, not startTask, because the task was counted above; counting it
        // twice would keep waitUntilIdle from returning. It starts after the record, so the hook
        // meets the document in its final state.
        runCountedTask([self = shared_from_this()] { self->triggerCloudReprocessing(); });
    }
}

std::optional<SlimOcrResult> PimItemsProcessingCloud::convertDownloadedItem(const PimItem& item) {
    if (cancellationToken->isCancelled()) return std::nullopt;
    const auto converted = cloudWorkDirectory(item);
    if (converted.empty()) return std::nullopt;
    if (!pdfProcessing) return std::nullopt;
    try {
        return pdfProcessing->process(converted, item.url(), true, item.rootFolderUrl()).result;
    } catch (const std::bad_alloc&) {
        // Failed as a conversion that didn't come through: tried again at the next start.
        ula::logMessage("Nicht genug Arbeitsspeicher zum Lesen von " + item.fileName());
        return std::nullopt;
    }
}

void PimItemsProcessingCloud::triggerCloudReprocessing() {
    // The instance's own hook wins over the process-wide one. The latter is copied under hookMutex
    // and called outside it, so a long pass doesn't block setResumePendingCloudDocumentsHook.
    std::function<void()> hook = env.resumePendingCloudDocuments;
    if (!hook) {
        std::lock_guard lock(hookMutex);
        hook = resumeHook();
    }
    if (hook) hook();
}

void PimItemsProcessingCloud::poll() {
    std::unique_lock lock(mutex);
    // The chain of cycles ends here when the run is cancelled or the set is empty; nothing is
    // scheduled, and the next `uploaded` document given to process starts it again.
    if (cancellationToken->isCancelled() || downloadActive || uploadedItems.empty()) return;
    lock.unlock();
    if (!connected()) {
        // downloadActive isn't set while offline, so several calls may each leave a timer; once
        // online, the check below lets one of them through at a time.
        scheduler().after(platform::seconds(offlineDelay), [self = shared_from_this()] { self->startCycle(); });
        return;
    }
    lock.lock();
    // Checked again because the mutex was free during the network check. Test and set happen under
    // the same lock, so two threads can't both claim the cycle.
    if (downloadActive || uploadedItems.empty()) return;
    downloadActive = true;

    std::optional<std::pair<PimItem, std::string>> first;
    int pairs = 0;
    for (const auto& candidate : uploadedItems) {
        auto job = jobIds.find(candidate.combinedHash());
        if (job == jobIds.end() || !fileExists(candidate.urlString())) continue;
        // Copies the item and the id, since both containers may change once the mutex is released.
        // The set is unordered, so the choice doesn't follow the order of arrival.
        if (!first) first.emplace(candidate, job->second);
        if (++pairs >= maxPairsPerCycle) break;
    }
    if (!first) {
        // Documents are waiting, but none has both a job id and an existing file. The cycle ends
        // without a successor, and the hook runs only if no job id is left at all.
        downloadActive = false;
        const bool allResolved = jobIds.empty();
        lock.unlock();
        if (allResolved) {
            ula::logMessage("All cloud jobs resolved, triggering re-processing for any cloudFailed items");
            triggerCloudReprocessing();
        }
        return;
    }

    const PimItem item = first->first;
    const std::string jobId = first->second;
    // Counted before the request, so failed checks use up attempts too. With a limit of 2160,
    // checks 1 to 2160 are sent and the next cycle gives up without asking. At 5 s apart that is
    // 10800 s, or 3 hours; at the 10 s of a queued job it is twice as long.
    const int n = ++pollCounts[item.combinedHash()];
    if (n > env.maxPollAttempts) {
        const auto job = forgetLocked(item);
        downloadActive = false;
        lock.unlock();
        releaseJob(item.combinedHash(), job);
        ula::logMessage("Poll limit reached for " + item.fileName() + ", giving up");
        record(copyOf(item, States::cloudFailed, -1));
        startCycle();
        return;
    }
    lock.unlock();

    kelvane::KelvaneJobStatus status;
    try {
        status = kelvaneClient->jobStatus(jobId);
    } catch (const std::exception& e) {
        handlePollError(item, e);
        return;
    }
    {
        std::lock_guard relock(mutex);
        // The streak belongs to the instance, not to a document; one answered status check ends
        // it, whichever job it was for.
        consecutiveErrors = 0;
    }
    switch (status.state) {
    case kelvane::KelvaneJobState::queued:
        finishCycleAfter(queuedDelay);
        return;
    case kelvane::KelvaneJobState::processing:
        finishCycleAfter(processingDelay);
        return;
    case kelvane::KelvaneJobState::failed:
        ula::logMessage("Kelvane could not convert " + item.fileName() + ": " +
                        status.error.value_or("no error message"));
        // Forgotten before the next cycle starts, so that cycle moves on to another document.
        forget(item);
        record(copyOf(item, States::cloudRejected, -1));
        finishCycleAfter(0);
        return;
    case kelvane::KelvaneJobState::completed:
        handleCompleted(item, jobId);
        return;
    }
}

void PimItemsProcessingCloud::handleCompleted(const PimItem& item, const std::string& jobId) {
    const auto destination = cloudWorkDirectory(item);
    if (destination.empty()) {
        ula::logMessage("No destination URL for completed cloud item " + item.fileName() + ", marking as cloudFailed");
        forget(item);
        record(copyOf(item, States::cloudFailed, -1));
        finishCycleAfter(0);
        return;
    }
    try {
        kelvaneClient->download(jobId, destination);
    } catch (const std::exception& e) {
        // The job is still registered at this point, so the next cycle asks for its status again
        // and repeats the download.
        handlePollError(item, e);
        return;
    }
    forget(item);
    // Converts on this thread while downloadActive is still set, so the next job isn't polled
    // until the conversion is over. The `downloaded` state is only passed on here, not recorded.
    process(copyOf(item, States::downloaded, -1));
    finishCycleAfter(0);
}

// Sorts errors into three cases: missing consent parks every polled document, an unknown job costs
// only its own document, and anything else, including exceptions that aren't a KelvaneError, adds
// to the streak. Called with downloadActive set and the mutex free.
void PimItemsProcessingCloud::handlePollError(const PimItem& item, const std::exception& error) {
    const auto* kelvaneError = dynamic_cast<const KelvaneError*>(&error);
    const auto kind = kelvaneError ? kelvaneError->errorCase() : KelvaneErrorCase::networkError;

    // Marks every polled document cloudFailed and empties the polling set.
    auto parkAll = [this]() {
        std::vector<std::pair<PimItem, std::optional<std::string>>> parked;
        {
            std::lock_guard lock(mutex);
            // Works on a copy because forgetLocked erases from uploadedItems, which would
            // invalidate the iterator of a loop over the set itself.
            std::vector<PimItem> polled(uploadedItems.begin(), uploadedItems.end());
            for (const auto& p : polled) parked.emplace_back(p, forgetLocked(p));
            uploadedItems.clear();
        }
        for (const auto& [p, job] : parked) {
            releaseJob(p.combinedHash(), job);
            record(copyOf(p, States::cloudFailed, -1));
        }
    };

    if (kelvaneError && kind == KelvaneErrorCase::notPermitted) {
        std::size_t count;
        {
            std::lock_guard lock(mutex);
            count = uploadedItems.size();
        }
        ula::logMessage("Kelvane: no consent, parking " + std::to_string(count) + " cloud items");
        parkAll();
        // Released only after parking, so no cycle polls a document that is being parked. No timer
        // follows, unlike after too many errors.
        std::lock_guard lock(mutex);
        downloadActive = false;
        return;
    }
    if (kelvaneError && kind == KelvaneErrorCase::jobNotFound) {
        ula::logMessage("Kelvane job not found for " + item.fileName() + ", marking as cloudFailed for re-upload");
        forget(item);
        record(copyOf(item, States::cloudFailed, -1));
        finishCycleAfter(0);
        return;
    }

    int errors;
    {
        std::lock_guard lock(mutex);
        errors = ++consecutiveErrors;
    }
    const std::string description = kelvaneError ? kelvaneError->errorDescription() : std::string(error.what());
    ula::logMessage("Kelvane status check failed (" + std::to_string(errors) + "/" +
                    std::to_string(maxConsecutiveErrors) + "): " + description + " [" + error.what() + "]");
    // Errors 1 to 9 wait 30 s each and the tenth parks everything, so an unbroken streak lasts at
    // least 9 x 30 = 270 s.
    if (errors < maxConsecutiveErrors) {
        finishCycleAfter(errorDelay);
        return;
    }
    std::size_t count;
    {
        std::lock_guard lock(mutex);
        count = uploadedItems.size();
    }
    ula::logMessage("Too many consecutive errors, marking " + std::to_string(count) + " items as cloudFailed");
    parkAll();
    {
        std::lock_guard lock(mutex);
        // Reset so that polling after the pause has ten errors to spend again; left at 10, the
        // first new error would park everything.
        consecutiveErrors = 0;
    }
    ula::logMessage("Cooldown 15min before cloud items are automatically retried");
    // downloadActive stays set through the 900 s, so documents registered meanwhile are collected
    // but not polled. The hook can block for long, so it runs in a task of its own and not in the
    // timer callback, and the flag is cleared only when it returns.
    scheduler().after(platform::seconds(cooldownDelay), [self = shared_from_this()] {
        self->startTask([self] {
            ula::logMessage("Cooldown finished, triggering cloud service re-processing");
            self->triggerCloudReprocessing();
            {
                std::lock_guard lock(self->mutex);
                self->downloadActive = false;
            }
            self->startCycle();
        });
    });
}

// Returns a copy, so the caller can walk it without the lock while polling goes on.
std::map<std::uint32_t, std::string> PimItemsProcessingCloud::jobIdMapping() const {
    std::lock_guard lock(mutex);
    return jobIds;
}

// Counts documents in the polling set; those still waiting for their upload outcome aren't
// included.
std::size_t PimItemsProcessingCloud::uploadedItemCount() const {
    std::lock_guard lock(mutex);
    return uploadedItems.size();
}

int PimItemsProcessingCloud::consecutiveErrorCount() const {
    std::lock_guard lock(mutex);
    return consecutiveErrors;
}

// Also true between cycles, during the waits after a status check or error and throughout the
// pause.
bool PimItemsProcessingCloud::isDownloadActive() const {
    std::lock_guard lock(mutex);
    return downloadActive;
}

} // namespace trovix::processing
