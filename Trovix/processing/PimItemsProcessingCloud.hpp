#pragma once
// Conversion of Office documents through the remote conversion service for
// one processing run of a searchable folder: new documents go to the run's
// upload manager, the job id the service returns is kept (in memory and in the
// shared job map file, KelvaneJobMap), the job is polled until it is done, the
// converted PDF is downloaded into the folder's "cloud_v2" directory and
// recognised with PdfProcessing, and the result is handed to the run's
// processing through `cloudProcessingComplete`. Every state change of a
// document is reported through `savePimItem`:
//
//   cloudProcessing  upload pending          uploaded      job running
//   complete         text handed over        cloudFailed   gave up (retried later by the drive)
//   notSupported     the service won't take it              cloudRejected  the service could not convert it
//
// Polling: one job at a time; the next cycle follows 10 s after "queued", 5 s
// after "processing", 30 s after an error, 10 s after finding the machine
// offline; at most 2160 status checks per document; 10 errors in a row mark
// every polled document cloudFailed and pause for 900 s. When nothing is left
// to poll (and after the pause) every folder is asked to resume its pending
// cloud documents through the `resumePendingCloudDocuments` hook, which the
// indexing engine installs (this module cannot reach the folders itself).
//
// Threading: an actor. `mutex` guards every field below it; it is never held
// while the client, the PDF processing, the upload manager or a callback runs.
// Cycles run on worker threads of their own ("tasks"); `downloadActive` lets
// only one cycle run at a time, so concurrent chains merge into one. Waits are
// timers on the scheduler, so tests step them with ManualTime. The instance
// stays alive while a cycle, a timer or an upload of its manager holds it.

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/processing/KelvaneJobMap.hpp"
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/UploadManager.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace trovix::processing {

class PimItemsProcessingCloud : public std::enable_shared_from_this<PimItemsProcessingCloud> {
public:
    using SavePimItem = std::function<void(PimItem)>;
    using CloudProcessingComplete = std::function<void(PimItem, SlimOcrResult)>;

    /// What the instance asks of its surroundings; tests replace the parts.
    struct Environment {
        /// Resumes the pending cloud documents of every registered folder and
        /// returns when all have been handed on. Null: the process-wide hook.
        std::function<void()> resumePendingCloudDocuments;
        std::function<bool()> connectedToInternet; ///< null: NetworkStatusMonitor::shared()
        platform::Scheduler* scheduler = nullptr;  ///< null: Scheduler::shared()
        UploadManager::Environment uploads;        ///< for the instance's upload manager
        /// Status checks of one job before it is given up (3 hours at one per 5 s).
        int maxPollAttempts = 2160;
    };

    static constexpr int maxConsecutiveErrors = 10;
    static constexpr int maxPairsPerCycle = 100;
    static constexpr double queuedDelay = 10;
    static constexpr double processingDelay = 5;
    static constexpr double offlineDelay = 10;
    static constexpr double errorDelay = 30;
    static constexpr double cooldownDelay = 900;

    /// A run's instance. `useCloudService` is the consent as read when the run
    /// is built; `jobMappingUrl` defaults to KelvaneJobMap::defaultFile(). The
    /// job map is loaded before this returns.
    static std::shared_ptr<PimItemsProcessingCloud>
    create(bool useCloudService, bool lowResImages, std::shared_ptr<PdfProcessing> pdfProcessing,
           std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
           std::shared_ptr<const storage::CancellationToken> cancellationToken,
           std::optional<std::filesystem::path> jobMappingUrl = std::nullopt);
    static std::shared_ptr<PimItemsProcessingCloud>
    create(bool useCloudService, bool lowResImages, std::shared_ptr<PdfProcessing> pdfProcessing,
           std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
           std::shared_ptr<const storage::CancellationToken> cancellationToken,
           std::optional<std::filesystem::path> jobMappingUrl, Environment environment);

    /// The hook every instance without its own uses: the folder registry
    /// installs one that runs each folder's pending-item pass with the cloud
    /// retry flag, one folder after another. Null removes it.
    static void setResumePendingCloudDocumentsHook(std::function<void()> hook);

    /// Stores both callbacks and wires the upload manager's outcomes to
    /// registerJobId and resolveUploadedItem.
    void setCallbacks(CloudProcessingComplete cloudProcessingComplete, SavePimItem savePimItem);

    /// The entry for one document (see the file comment for what each state
    /// leads to). Returns after the first polling cycle or the conversion.
    void process(const PimItem& item);
    /// The upload manager's result action: remembers the job, records the item
    /// (state uploaded) and starts polling it.
    void registerJobId(const PimItem& item, const std::string& jobId, const SavePimItem& save);
    /// The upload manager's failure action: forgets the document's job and
    /// records it as notSupported or cloudFailed.
    void resolveUploadedItem(const PimItem& item);
    /// Recognises the downloaded PDF of `item`; nullopt when cancelled or the
    /// file is missing or no PDF.
    std::optional<SlimOcrResult> convertDownloadedItem(const PimItem& item);
    /// One polling cycle.
    void poll();
    /// Asks every folder to resume its pending cloud documents; blocks until done.
    void triggerCloudReprocessing();
    /// Merges the entries of the job map file into `jobIdMapping`.
    void loadJobMapping();

    /// <storage folder of the item's root>/cloud_v2/<combinedHash>.pdf; creates
    /// "cloud_v2" when missing (a failure to do so is ignored).
    static std::filesystem::path cloudWorkDirectory(const PimItem& item);

    // Observation, for the drive's diagnostics and for tests.
    bool useCloudService() const { return useCloud; }
    bool lowResImages() const { return lowRes; }
    std::map<std::uint32_t, std::string> jobIdMapping() const;
    std::size_t uploadedItemCount() const;
    int consecutiveErrorCount() const;
    bool isDownloadActive() const;
    /// Waits until no cycle or conversion task of this instance runs (timers
    /// waiting on the scheduler don't count).
    void waitUntilIdle() const;

private:
    PimItemsProcessingCloud(bool useCloudService, bool lowResImages, std::shared_ptr<PdfProcessing> pdfProcessing,
                            std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient,
                            std::shared_ptr<const storage::CancellationToken> cancellationToken,
                            std::filesystem::path jobMappingUrl, Environment environment);

    void record(const PimItem& copy);
    void handToUploadManager(const PimItem& item);
    void uploadOutcomeArrived(std::uint32_t combinedHash);
    void startTask(std::function<void()> work);
    /// Runs `work` on a thread of its own as a task already counted in runningTasks.
    void runCountedTask(std::function<void()> work);
    void startCycle();
    /// Clears downloadActive `seconds` from now (at once for 0) and starts a new cycle.
    void finishCycleAfter(double seconds);
    /// Drops the document from the polling set, the job map and the poll
    /// counts; gives the job id to remove from the file (releaseJob, unlocked).
    [[nodiscard]] std::optional<std::string> forgetLocked(const PimItem& item);
    void releaseJob(std::uint32_t combinedHash, const std::optional<std::string>& jobId);
    void forget(const PimItem& item);
    void handlePollError(const PimItem& item, const std::exception& error);
    void handleCompleted(const PimItem& item, const std::string& jobId);
    bool connected() const;
    platform::Scheduler& scheduler() const;

    const bool useCloud;
    const bool lowRes;
    const std::shared_ptr<PdfProcessing> pdfProcessing;
    const std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient;
    const std::shared_ptr<const storage::CancellationToken> cancellationToken;
    const std::filesystem::path jobMappingUrl;
    const std::shared_ptr<KelvaneJobMap> jobMap;
    const Environment env;
    std::shared_ptr<UploadManager> uploadManager;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::unordered_set<PimItem> uploadedItems;       // guarded by mutex
    SavePimItem savePimItem;                         // guarded by mutex
    CloudProcessingComplete cloudProcessingComplete; // guarded by mutex
    bool downloadActive = false;                     // guarded by mutex
    std::map<std::uint32_t, std::string> jobIds;     // guarded by mutex; `jobIdMapping`
    std::map<std::uint32_t, int> pollCounts;         // guarded by mutex
    int consecutiveErrors = 0;                       // guarded by mutex
    int runningTasks = 0;                            // guarded by mutex
    // Documents handed to the upload manager whose outcome has not come back,
    // and the reference that keeps the instance alive until it has: the upload
    // manager's actions only hold it weakly (it is the instance's own member).
    std::unordered_set<std::uint32_t> pendingUploads;                 // guarded by mutex
    std::shared_ptr<PimItemsProcessingCloud> keepAliveWhileUploading; // guarded by mutex
};

} // namespace trovix::processing
