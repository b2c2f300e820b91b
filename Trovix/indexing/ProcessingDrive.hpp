#pragma once
// ProcessingDrive — sets processing runs of one searchable folder going
// outside the scan and file-event paths: resuming documents that wait for the
// conversion service, retrying failed conversions, converting one document at
// once, extracting one document again, and counting failed conversions.
//
// Every operation that starts work builds its own run with the folder
// manager's makeItemsProcessing(); runs of one folder may overlap and share
// the folder's cancellation token and the process-wide task manager. A batch
// is one run, whatever its size (maps by shard = combinedHash % 20).
//
// Consent: every operation that would send documents asks the consent first
// and returns without effect (and without a log line) when it is missing; it
// is read again when the run is built and becomes the run's useCloudService.
//
// Cancellation: once the folder's manager has shut down (its token is set),
// no operation here starts a new run or counts documents in; the runs under
// way stop at their next check of the token.
//
// Selections read the in-memory maps (the item catalogue and the item
// store's hash maps), never the databases; only pendingCloudItems() asks the
// file system, once per candidate. Shards are read one after another.
//
// Threading: a ProcessingDrive holds no mutable state (its fields are fixed
// at construction) and may be used from any thread; every call blocks until
// its part is done (a run's queued jobs and the cloud conversion's polling go
// on afterwards). The manager and the registry are actors of their own.

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/processing/PimItemsProcessing.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_set>

namespace trovix::indexing {

class CoreManagerData;

class ProcessingDrive {
public:
    /// How the drive reaches its surroundings; empty members take the
    /// application's own (tests replace parts).
    struct Environment {
        /// The consent to remote conversion. Null: OfficeConversionConsent.
        std::function<bool()> cloudConversionAllowed;
        /// Hands a batch to a new run. Null: the run's process() with no
        /// unsupported documents.
        std::function<void(processing::PimItemsProcessing& run, const processing::PimItemsProcessing::Items& items,
                           const processing::PimItemsProcessing::HashSets& toProcess)>
            processBatch;
        /// Hands one document straight to a cloud conversion that reports to
        /// `run`. Null: a new PimItemsProcessingCloud with the registry's client.
        std::function<void(const std::shared_ptr<processing::PimItemsProcessing>& run, const PimItem& item)>
            convertInCloud;
        /// Handles the file as new or changed. Null: the file is classified
        /// like a single file event and run through a new run.
        std::function<void(const std::filesystem::path& fileUrl)> handleFileEvent;
    };

    /// `registry` provides the progress actor and the conversion client; it
    /// must outlive the drive and the runs it starts.
    ProcessingDrive(std::shared_ptr<BalancedDataManager> manager, CoreManagerData& registry,
                    Environment environment = {});

    /// Runs `items` as one batch: counts them in with the progress actor, then
    /// hands them to a new run. Nothing happens once the folder is shut down.
    void runItemsProcessing(const std::unordered_set<PimItem>& items) const;

    /// With `cloudRetry` and the consent: runs the resumable cloud documents,
    /// also when there are none.
    void processPendingItems(bool cloudRetry) const;
    /// In-memory items in state cloudProcessing, uploaded or downloaded (any
    /// extension) and those in readyForProcessing or cloudFailed with a cloud
    /// extension.
    std::unordered_set<PimItem> resumableCloudItems() const;

    /// At start-up, with the consent: retries the stored cloud documents that
    /// never finished and whose files still exist.
    void retryPendingCloudItems() const;
    /// Stored items (item store hash maps) with a cloud extension, in state
    /// cloudFailed, uploaded, cloudProcessing, downloaded or
    /// readyForProcessing, whose file exists.
    std::unordered_set<PimItem> pendingCloudItems() const;

    /// With the consent: retries failed conversions (and rejected ones with
    /// `includeRejected`); nothing happens when there are none.
    void retryFailedCloudItems(bool includeRejected) const;
    /// cloudFailed items with a cloud extension; with `includeRejected` also
    /// the cloudRejected ones, which are stored as cloudFailed first.
    std::unordered_set<PimItem> failedCloudItems(bool includeRejected) const;

    /// Items in state cloudFailed or cloudRejected, any extension.
    std::int64_t cloudFailedItemCount() const;

    /// With the consent: stores the document as cloudProcessing, counts it in
    /// and hands it straight to a new cloud conversion.
    void processItem(const PimItem& item) const;

    /// Tombstones the document's stored row, then removes its full-text,
    /// number and OCR rows (in parallel), counts it in and handles its file
    /// as new. When the stored row can't be tombstoned nothing else happens.
    /// Page images and thumbnails stay.
    void reprocessItems(const PimItem& item) const;

    /// True when the lower-cased extension of the item's file is a cloud format.
    static bool hasCloudExtension(const PimItem& item);

private:
    bool consent() const;
    bool folderStopped() const;
    std::shared_ptr<processing::PimItemsProcessing> makeRun() const;

    const std::shared_ptr<BalancedDataManager> manager;
    CoreManagerData& registry;
    const Environment env;
};

/// Resumes the pending cloud documents of every folder of `registry`, one
/// folder after another (processPendingItems with the retry flag). This is
/// what the cloud conversion's resume hook runs. Returns when every folder
/// has handed its documents on.
void resumePendingCloudDocuments(CoreManagerData& registry, const ProcessingDrive::Environment& environment = {});

} // namespace trovix::indexing
