/*
 * Moves documents from a buffer into the upload queue shared with the coordinator, sends each to
 * the conversion service and turns the answer into a result, a timed retry or a give-up. add()
 * fills the buffer, enqueue() passes one item on, and upload() is later called back with that item
 * and a `done` callback. Failures from upload() go to handleUploadError(), which picks the wait or
 * the final outcome. A retry goes through requeueAfter() back into the same queue, so it runs
 * through the checks of upload() again. The two counters, keyed by the item's combined hash, carry
 * the number of failures from one attempt to the next.
 */
#include "Trovix/processing/UploadManager.hpp"

#include "Trovix/processing/GlobalUploadCoordinator.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/NetworkStatusMonitor.hpp"

#include <algorithm>
#include <filesystem>
#include <variant>

namespace trovix::processing {
namespace {

using kelvane::KelvaneError;
using kelvane::KelvaneErrorCase;

constexpr double offlineRetrySeconds = 10;
// Indexed by the retry number minus one, so it needs at least maxRetries entries.
constexpr int genericRetryDelays[] = {5, 15, 30};
constexpr int rateLimitedDelay = 60;

// The copy handed to the actions: a new state and page count, always a file
// row without mailbox, every other field as it was.
PimItem reported(const PimItem& item, PimItemProcessingStates state, std::int64_t pages) {
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(), pages,
                   item.fileModifiedDate(), item.fileCreatedDate(), item.fileContentCreatedDate(), PimItemTypes::file,
                   item.searchResultType(), state, item.rootFolderUrl(), std::nullopt, item.indexedDate());
}

} // namespace

std::shared_ptr<UploadManager> UploadManager::create(std::shared_ptr<kelvane::KelvaneApiClient> client) {
    return create(std::move(client), Environment{});
}

std::shared_ptr<UploadManager> UploadManager::create(std::shared_ptr<kelvane::KelvaneApiClient> client,
                                                     Environment environment) {
    // The constructor is private, which rules out std::make_shared. Creating the object here puts
    // it under a shared_ptr from the start, and requeue() and requeueAfter() need that for
    // shared_from_this().
    return std::shared_ptr<UploadManager>(new UploadManager(std::move(client), std::move(environment)));
}

UploadManager::UploadManager(std::shared_ptr<kelvane::KelvaneApiClient> client, Environment environment)
    : kelvaneClient(std::move(client)),
      queue(environment.coordinator ? environment.coordinator->queue() : GlobalUploadCoordinator::shared().queue()),
      env([](Environment e) {
          e.coordinator.reset();
          return e;
      }(std::move(environment))) {}

platform::Scheduler& UploadManager::scheduler() const {
    return env.scheduler ? *env.scheduler : platform::Scheduler::shared();
}

// An upload copies the action it needs under the lock and calls it later, so a replaced action can
// still run once after this returns.
void UploadManager::setActions(UploadResultAction result, UploadFailedAction failed) {
    std::lock_guard lock(mutex);
    uploadResultAction = std::move(result);
    uploadFailedAction = std::move(failed);
}

void UploadManager::add(PimItem item) {
    {
        std::lock_guard lock(mutex);
        // The buffer is a set: an item equal to one still waiting in it is not added a second
        // time.
        buffer.insert(std::move(item));
    }
    enqueue();
}

void UploadManager::enqueue() {
    std::optional<PimItem> next;
    {
        std::lock_guard lock(mutex);
        if (buffer.empty()) return;
        // The set has no order, so the item taken need not be the one add() just inserted.
        // extract() allows it to be moved out, which the const elements of a set otherwise
        // prevent.
        next.emplace(std::move(buffer.extract(buffer.begin()).value()));
    }
    requeue(std::move(*next));
}

void UploadManager::requeue(PimItem item) {
    queue->append(shared_from_this(), std::move(item));
    queue->drainQueue();
}

// `done` runs only after the item is back in the queue, which keeps the upload's slot taken for
// the whole wait. The captured `self` keeps the manager alive until the timer fires.
void UploadManager::requeueAfter(double seconds, PimItem item, std::function<void()> done) {
    auto self = shared_from_this();
    scheduler().after(platform::seconds(seconds), [self, item = std::move(item), done = std::move(done)]() mutable {
        self->requeue(std::move(item));
        done();
    });
}

void UploadManager::upload(PimItem item, std::function<void()> done, std::stop_token stop) {
    const bool allowed = env.conversionAllowed ? env.conversionAllowed()
                                               : OfficeConversionConsent::isCloudConversionAllowed();
    // Checked on each attempt, so consent withdrawn during a retry wait stops the next transfer.
    // The item then goes back unchanged through the notPermitted branch.
    if (!allowed) {
        handleUploadError(KelvaneError(KelvaneErrorCase::notPermitted), item, std::move(done));
        return;
    }
    const bool online = env.connectedToInternet ? env.connectedToInternet()
                                                : ula::NetworkStatusMonitor::shared().connectedToInternet();
    if (!online) {
        ula::logMessage("Offline, re-queuing " + item.fileName());
        // Waiting offline touches no counter, so a long outage uses up none of the item's retries.
        requeueAfter(offlineRetrySeconds, std::move(item), std::move(done));
        return;
    }
    // What is sent is what was opened here, whatever the path leads to by then.
    auto opening = env.openDocument ? env.openDocument(item) : openDocumentFile(item);
    if (const auto* refusal = std::get_if<RefusedDocumentFile>(&opening)) {
        switch (refusal->refusal) {
        case DocumentFileRefusal::notInFolder:
            ula::logMessage("Not uploaded, " + refusal->reason + ": " + item.fileName() + " → marking as notSupported");
            giveUpAsNotSupported(item);
            done();
            return;
        case DocumentFileRefusal::folderReplaced: {
            UploadFailedAction failed;
            {
                std::lock_guard lock(mutex);
                failed = uploadFailedAction;
            }
            if (failed) failed(item);
            done();
            return;
        }
        case DocumentFileRefusal::missing:
        case DocumentFileRefusal::failed:
            handleUploadError(KelvaneError::networkError("The file " + item.fileName() + " couldn't be read."), item,
                              std::move(done));
            return;
        }
    }
    // std::get throws if the variant still holds a refusal, so each case of the switch above has
    // to return.
    const auto& file = std::get<DocumentFile>(opening);
    const auto size = static_cast<std::uint64_t>(file.size());
    if (size > maxUploadBytes) {
        ula::logMessage("File too large for cloud upload: " + item.fileName() + " (" + std::to_string(size) +
                        " bytes) → marking as notSupported");
        UploadFailedAction failed;
        {
            std::lock_guard lock(mutex);
            failed = uploadFailedAction;
        }
        if (failed) failed(reported(item, PimItemProcessingStates::notSupported, 0));
        done();
        return;
    }

    // Only the transfer decides between success and the retry paths: what the
    // result action does afterwards must never send the file again.
    std::string jobId;
    try {
        jobId = kelvaneClient->upload(item.url(), file.readable(), "pdf", stop).jobId;
    } catch (const std::exception& e) {
        // Asked before the error is looked at: a transfer ended by a stop request must not count
        // as a failure or start a retry.
        if (stop.stop_requested()) {
            done();
            return;
        }
        const auto* kelvaneError = dynamic_cast<const KelvaneError*>(&e);
        handleUploadError(kelvaneError ? std::optional<KelvaneError>(*kelvaneError) : std::nullopt, item,
                          std::move(done));
        return;
    }
    reportUploaded(item, jobId);
    done();
}

void UploadManager::reportUploaded(const PimItem& item, const std::string& jobId) {
    UploadResultAction action;
    {
        std::lock_guard lock(mutex);
        // Clearing both counts gives a later upload with the same hash its full number of
        // attempts.
        retryCount.erase(item.combinedHash());
        busyRetryCount.erase(item.combinedHash());
        action = uploadResultAction;
    }
    if (!action) return;
    try {
        action(reported(item, PimItemProcessingStates::uploaded, 0), jobId);
    } catch (const std::exception& e) {
        ula::logMessage("Recording upload of " + item.fileName() + " (job " + jobId + ") failed: " + e.what());
    }
}

void UploadManager::giveUpAsNotSupported(const PimItem& item) {
    UploadFailedAction failed;
    {
        std::lock_guard lock(mutex);
        retryCount.erase(item.combinedHash());
        failed = uploadFailedAction;
    }
    // Called after the lock is released: an action that calls add() would otherwise deadlock on
    // the non-recursive mutex.
    if (failed) failed(reported(item, PimItemProcessingStates::notSupported, 0));
}

void UploadManager::handleUploadError(const std::optional<KelvaneError>& error, const PimItem& item,
                                      std::function<void()> done) {
    const auto hash = item.combinedHash();
    const std::string& name = item.fileName();
    // Errors of other kinds take the generic retry, exactly like network errors.
    const KelvaneErrorCase kind = error ? error->errorCase() : KelvaneErrorCase::networkError;

    // A missing error was mapped to networkError above, so the branches that dereference `error`
    // are reached only when there is one.
    if (kind == KelvaneErrorCase::serviceBusy) {
        const int retryAfter = std::max(0, error->retryAfter());
        int n;
        UploadFailedAction failed;
        {
            std::lock_guard lock(mutex);
            // A new hash starts at 0, so the first busy answer gives 1. Answers 1 to 30 wait; the
            // 31st hands the item back and clears both counts.
            n = ++busyRetryCount[hash];
            if (n > maxBusyRetries) {
                busyRetryCount.erase(hash);
                retryCount.erase(hash);
                failed = uploadFailedAction;
            }
        }
        if (n > maxBusyRetries) {
            ula::logMessage("Service still busy after " + std::to_string(maxBusyRetries) + " attempts for " + name +
                            " → trying again later");
            if (failed) failed(item);
            done();
            return;
        }
        const int factor = std::min(n, 5);
        const long long base = std::min(retryAfter, 300);
        // The floor doubles with each busy answer: a service that says "now"
        // (Retry-After 0) is still asked no more than once a second, then less.
        const long long floor = n <= 9 ? 1LL << (n - 1) : 300;
        // Retry-After 20 on the third answer gives max(min(20 × 3, 600), 4) = 60 s. Retry-After 0
        // on the fourth gives the floor, 8 s. Retry-After 400 on the second is cut to 300 and
        // gives 600 s.
        const long long delay = std::max(std::min<long long>(base * factor, 600), floor);
        ula::logMessage("Service busy, attempt " + std::to_string(n) + " for " + name + ", waiting " +
                        std::to_string(delay) + "s (server: " + std::to_string(retryAfter) + "s × " +
                        std::to_string(factor) + ")");
        requeueAfter(static_cast<double>(delay), item, std::move(done));
        return;
    }
    // Only status 400 is final; uploadFailed with another status falls through to the counted
    // retries below.
    if (kind == KelvaneErrorCase::uploadFailed && error->statusCode() == 400) {
        ula::logMessage("Upload permanently rejected for " + name + ": " + error->errorDescription() +
                        " → marking as notSupported");
        giveUpAsNotSupported(item);
        done();
        return;
    }
    if (kind == KelvaneErrorCase::fileTooLarge || kind == KelvaneErrorCase::unsupportedFormat) {
        ula::logMessage("Upload permanently failed for " + name + ": " + error->errorDescription() +
                        " → marking as notSupported");
        giveUpAsNotSupported(item);
        done();
        return;
    }
    if (kind == KelvaneErrorCase::unauthorized || kind == KelvaneErrorCase::notPermitted) {
        ula::logMessage("Upload permanently failed for " + name + ": " + error->errorDescription());
        UploadFailedAction failed;
        {
            std::lock_guard lock(mutex);
            retryCount.erase(hash);
            failed = uploadFailedAction;
        }
        // The item keeps its state, since the refusal concerns access and not the document.
        if (failed) failed(item);
        done();
        return;
    }

    int n;
    {
        std::lock_guard lock(mutex);
        // Rate-limited and other failures share this count: a network error, a rate limit and
        // another network error wait 5, 60 and 30 s, and a fourth failure gives up.
        n = ++retryCount[hash];
    }
    if (n > maxRetries) {
        ula::logMessage("Upload failed after " + std::to_string(maxRetries) + " retries for " + name +
                        " → marking as notSupported");
        giveUpAsNotSupported(item);
        done();
        return;
    }
    // `n` is 1 to 3 here because larger values returned above, which keeps the index inside the
    // table.
    const int delay = kind == KelvaneErrorCase::rateLimited ? rateLimitedDelay : genericRetryDelays[n - 1];
    ula::logMessage("Upload retry " + std::to_string(n) + "/" + std::to_string(maxRetries) + " for " + name + " in " +
                    std::to_string(delay) + "s");
    requeueAfter(delay, item, std::move(done));
}

} // namespace trovix::processing
