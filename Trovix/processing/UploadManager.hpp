#pragma once
// Hands documents of the cloud set to the conversion service for one folder's
// cloud conversion run and reports each outcome: a job id on success, or the
// item given up on (as notSupported, or unchanged when the service refused us).
//
// Before an upload: consent (nothing is sent without it), connectivity (offline
// re-queues every 10 s) and size (over 1 GiB is not supported). The document
// is read only from its file opened for the upload through its folder
// (DocumentFile.hpp): one whose path now leads out of the folder is not sent
// and is given up on as notSupported; one whose folder was replaced goes back
// unchanged; one that can't be opened fails like a file that can't be read. After a failed
// upload: a busy service is waited for (Retry-After × attempt, at most 600 s,
// at least 1, 2, 4 … s by attempt so that "Retry-After: 0" can't loop at once;
// after maxBusyRetries answers the item goes back unchanged, to be tried again
// later), other failures are retried after 5, 15 and 30 s (60 s when
// rate-limited) and given up after the third retry, permanent refusals give up
// at once. Every wait runs on the scheduler while the upload keeps its slot at
// the coordinator, so the limit of two also bounds the waiting items. A
// successful upload is reported once: what its result action does can't make
// it upload again.
//
// Threading: an actor; public methods lock `mutex`, which guards the buffer,
// the actions and the counters. Actions are called with no lock held, on the
// upload's worker thread or the scheduler's thread.

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/processing/DocumentFile.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

namespace trovix::processing {

class GlobalUploadCoordinator;
class UploadQueue;

class UploadManager : public std::enable_shared_from_this<UploadManager> {
public:
    using UploadResultAction = std::function<void(PimItem, std::string jobId)>;
    using UploadFailedAction = std::function<void(PimItem)>;

    /// What the manager asks of its surroundings; tests replace the parts.
    struct Environment {
        /// null: the shared one. The manager keeps only its queue, never the
        /// coordinator itself, so the coordinator ends when its owner lets go.
        std::shared_ptr<GlobalUploadCoordinator> coordinator;
        std::function<bool()> conversionAllowed;               ///< null: OfficeConversionConsent
        std::function<bool()> connectedToInternet;             ///< null: NetworkStatusMonitor::shared()
        platform::Scheduler* scheduler = nullptr;              ///< null: Scheduler::shared()
        /// Opens a document's file for its upload. Null: through the item's
        /// root folder by its path (processing::openDocumentFile); a folder's
        /// data manager gives its own, which checks the folder is the chosen one.
        OpenDocumentFile openDocument = {};
    };

    static constexpr int maxRetries = 3;
    /// Busy answers for one document before it is handed back unchanged (with
    /// waits of 300 s and more, some hours of a service that stays busy).
    static constexpr int maxBusyRetries = 30;
    /// Files above this size (1 GiB) are not uploaded; exactly 1 GiB is.
    static constexpr std::uint64_t maxUploadBytes = 1073741824ull;

    static std::shared_ptr<UploadManager> create(std::shared_ptr<kelvane::KelvaneApiClient> client);
    static std::shared_ptr<UploadManager> create(std::shared_ptr<kelvane::KelvaneApiClient> client,
                                                 Environment environment);

    void setActions(UploadResultAction result, UploadFailedAction failed);
    /// Puts `item` into the buffer and moves one buffered item to the coordinator.
    void add(PimItem item);
    /// Moves one item from the buffer to the coordinator's queue and drains it.
    void enqueue();
    /// Uploads `item` (called by the coordinator on a worker thread); calls
    /// `done` once the result or failure has been handled, after any wait and
    /// re-queue. A stop request ends the transfer; the item is then dropped
    /// without a retry or an action.
    void upload(PimItem item, std::function<void()> done, std::stop_token stop = {});

private:
    UploadManager(std::shared_ptr<kelvane::KelvaneApiClient> client, Environment environment);
    void handleUploadError(const std::optional<kelvane::KelvaneError>& error, const PimItem& item,
                           std::function<void()> done);
    void giveUpAsNotSupported(const PimItem& item);
    void requeueAfter(double seconds, PimItem item, std::function<void()> done);
    void requeue(PimItem item);
    void reportUploaded(const PimItem& item, const std::string& jobId);
    platform::Scheduler& scheduler() const;

    const std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient;
    const std::shared_ptr<UploadQueue> queue;  // the coordinator's
    const Environment env;                     // without the coordinator
    mutable std::mutex mutex;
    std::unordered_set<PimItem> buffer;               // guarded by mutex
    UploadResultAction uploadResultAction;            // guarded by mutex
    UploadFailedAction uploadFailedAction;            // guarded by mutex
    std::map<std::uint32_t, int> retryCount;          // guarded by mutex
    std::map<std::uint32_t, int> busyRetryCount;      // guarded by mutex
};

} // namespace trovix::processing
