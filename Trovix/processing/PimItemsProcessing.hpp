#pragma once
// PimItemsProcessing — the dispatcher of one processing run of a searchable
// folder. The folder's data manager builds one for every batch (scan block,
// file events, cloud retry, single document) and hands it the batch grouped
// by shard. The dispatcher
//   - records documents that are not to be indexed as notSupported,
//   - re-registers documents whose content is stored already (same path and
//     modification second, so the same combined hash) without reading them,
//   - queues every document that needs work as one job on the process-wide
//     TaskManager (newest first, a bounded number at a time across all
//     folders): images in its recognition lane; plain and rich texts in its
//     layout lane; documents for the conversion service and PDFs in its text
//     lane, a PDF moving on to the recognition lane at its first page without
//     a usable text layer. The jobs of a
//     batch are queued after its bookkeeping, one shard after another in
//     turn, so that jobs running side by side save into different shards,
//   - routes each job by extension to the cloud, image, text or PDF processor,
//     after trying to take over the text of a document just removed (a move);
//     without the consent to conversion an Office document is parked as
//     readyForProcessing, the state it keeps until the consent is given,
//   - saves each result through the data manager on a thread of its own, so a
//     job never waits for its own save; failed documents too, so that the
//     manager drops the result of a document removed meanwhile. Results that
//     are ready while another save thread of the run writes are queued and
//     written next, together (saveProcessingResults: one transaction per
//     shard for documents that finished together); at most maxPendingSaves
//     wait, a save thread beyond that waits for room,
//   - opens every document's file once, through its folder (DocumentFile.hpp),
//     and hands the processors that open file; they read nothing else, so a
//     file swapped for a link after the walk is read through nothing (the
//     conversion service's upload opens its document the same way),
//   - records nothing for a job whose file left the folder before or while it
//     was processed: that is no error of the document. A document whose path
//     now leads to something other than a file of the folder (a link, a
//     device) is taken out of the index as a removed file is, as the walk
//     never takes such a thing in,
//   - shows a document whose reading or saving ran out of memory as failed,
//     without storing that, so the next start reads it again.
//
// Text layer of a PDF: the merge of the digital text into the OCR transcript
// runs before the result is saved, and the full-text row is written once with
// the merged text; there is no second, unordered write that the plain save
// could overwrite or be overwritten by.
//
// The dispatcher knows the indexing engine only through ProcessingDataManager
// and ProcessingServices. Its fields are fixed at construction; its only
// mutable state is the save queue (`saveMutex`), and it is shared by its
// queued jobs and save threads.
// Cancellation (the folder's token) is tested before every shard and every
// hash of a pass, at the start of every job and at the start of every save.
// Nothing here throws.

#include "Trovix/processing/DocumentFile.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/PimItemsProcessingPdf.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/OcrRectsDataPackage.hpp"
#include "Trovix/storage/TaskManager.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trovix::processing {

/// The text and rectangles of a just-removed document that a new item takes
/// over instead of being processed again.
struct RestoredDocument {
    PimItem pimItem;
    std::string text; ///< without the content tail
    storage::OcrRectsDataPackage ocrRects;
};

/// A processor's result as the data manager saves it.
struct ProcessingResult {
    PimItem item;
    std::string text;
    storage::OcrRectsDataPackage ocrRects;
    /// The full-text row's content in place of `text`, when given.
    std::optional<std::string> ftsContent;
};

/// What the dispatcher asks of the folder's data manager. All calls block
/// until done and may come from any thread.
class ProcessingDataManager {
public:
    virtual ~ProcessingDataManager() = default;

    /// Those of `candidates` (hashes of the shard) the item store holds.
    virtual std::set<std::uint32_t> storedCombinedHashes(std::uint32_t balancerId,
                                                         const std::set<std::uint32_t>& candidates) = 0;
    /// Fresh items merged with their stored records (state, page count,
    /// content hash and indexing date kept); pairs without a record drop out.
    virtual std::vector<PimItem> makeItem(std::uint32_t balancerId,
                                          const std::vector<std::pair<std::uint32_t, PimItem>>& items) = 0;
    /// Registers new items and adds `handledCount` to the folder's progress.
    virtual void registerItems(const std::vector<PimItem>& items, std::int64_t handledCount) = 0;
    /// registerItems() for records as makeItem() merged them with the stored
    /// ones (the same file versions): only those that differ from what the
    /// folder's readers were shown are published as changed, so a start that
    /// registers its stored documents again publishes none of them.
    virtual void registerStoredItems(const std::vector<PimItem>& items, std::int64_t handledCount) {
        registerItems(items, handledCount);
    }
    /// Records a changed item in memory and adds `handledCount` to the progress.
    virtual void updateItem(const PimItem& item, std::int64_t handledCount) = 0;
    /// updateItem() for each item, `handledCount` for each.
    virtual void updateItems(const std::vector<PimItem>& items, std::int64_t handledCount) {
        for (const PimItem& item : items) updateItem(item, handledCount);
    }
    /// Writes the item's record, withdrawing the entries it supersedes.
    virtual void saveItem(const PimItem& item) = 0;
    /// Writes full-text, number and rectangle rows, then the item as complete.
    /// `ftsContent`, when given, is the full-text row's content in place of `text`.
    virtual void saveProcessingResult(const PimItem& item, const std::string& text,
                                      const storage::OcrRectsDataPackage& ocrRects,
                                      const std::optional<std::string>& ftsContent) = 0;
    /// saveProcessingResult() for documents whose processing finished
    /// together; a manager may write their rows in one transaction per shard.
    virtual void saveProcessingResults(const std::vector<ProcessingResult>& results) {
        for (const auto& result : results)
            saveProcessingResult(result.item, result.text, result.ocrRects, result.ftsContent);
    }
    /// Writes the document's full-text row with `content`.
    virtual void saveFtsContent(const PimItem& item, const std::string& content) = 0;
    /// The stored text of a just-removed document that `item` continues.
    virtual std::optional<RestoredDocument> restoreRemovedDocument(const PimItem& item) = 0;
    /// The file of `item`, opened for reading once, through the folder
    /// (DocumentFile.hpp).
    virtual DocumentFileOpening openDocumentFile(const PimItem& item) = 0;
    /// Takes `item` out of the folder, as a file removed from it is: its path
    /// no longer leads to a file of the folder.
    virtual void removeDocument(const PimItem& item) = 0;
};

/// The extension sets that route a job (lower case, no dot). The indexing
/// engine owns the lists and hands them in.
struct ExtensionRouting {
    std::set<std::string> cloudFileExtensions;
    std::set<std::string> imageFileExtensions;
    std::set<std::string> textFileExtensions;
};

/// The shards of a batch that a run left unregistered, from the shard where
/// it found less free space than processing needs (the types of
/// PimItemsProcessing::Items and HashSets).
struct BatchWaitingForSpace {
    std::map<std::uint32_t, std::unordered_map<std::uint32_t, std::optional<PimItem>>> items;
    std::map<std::uint32_t, std::set<std::uint32_t>> toProcess;
    std::map<std::uint32_t, std::set<std::uint32_t>> notSupported;
};

/// Process-wide services of the folder registry that every run uses.
struct ProcessingServices {
    /// The one queue of document jobs of all folders.
    std::shared_ptr<storage::TaskManager> taskManager;
    /// Counts one handled page of a folder (progress and busy indicator).
    /// Called on the processing thread; returns quickly.
    std::function<void(const std::filesystem::path& rootFolderUrl, PageReading reading)> countPage;
    /// Free space of the documents volume in GiB.
    std::function<double()> availableDiskSpace;
    /// Takes what a run left unregistered for want of free space, to be run
    /// again once there is room (never dropped). Called on the run's thread.
    std::function<void(BatchWaitingForSpace batch)> waitForSpace;
};

class PimItemsProcessing : public std::enable_shared_from_this<PimItemsProcessing> {
public:
    /// Shard → combined hash → candidate item (an absent item is ignored).
    using Items = std::map<std::uint32_t, std::unordered_map<std::uint32_t, std::optional<PimItem>>>;
    /// Shard → combined hashes.
    using HashSets = std::map<std::uint32_t, std::set<std::uint32_t>>;

    /// A run stops before the next shard when less free space (GiB) is left.
    static constexpr double minimumFreeSpaceGiB = 2.0;
    /// Most ready results waiting for the run's writer.
    static constexpr std::size_t maxPendingSaves = 256;
    /// CSV files larger than this are not sent to the conversion service.
    static constexpr std::int64_t maxCsvBytes = 5242880;

    struct Configuration {
        std::shared_ptr<ProcessingDataManager> bdm;
        PimItemsProcessingImage pimItemsProcessingImage;
        PimItemsProcessingPdf pimItemsProcessingPdf;
        PimItemsProcessingText pimItemsProcessingText;
        /// The run's cloud conversion (PimItemsProcessingCloud::process); it
        /// reports back through startCloudResultTask and startSaveItemTask.
        /// Null: cloud documents are left as they are.
        std::function<void(const PimItem&)> pimItemsProcessingCloud;
        std::filesystem::path rootFolderUrl;
        std::shared_ptr<const storage::CancellationToken> cancellationToken;
        bool useCloudService = false;
        bool lowResImages = false;
        bool slowHardDrive = false;
        ExtensionRouting extensions;
        ProcessingServices services;
    };

    static std::shared_ptr<PimItemsProcessing> create(Configuration configuration);

    /// One run over a batch: shards 0 to 19 in order, not-supported pass, then
    /// processing pass. Returns when every shard is handled or the run
    /// stopped; never waits for the jobs it queued.
    void process(const Items& items, const HashSets& toProcess, const HashSets& notSupported);

    /// The body of one job.
    void processItem(const PimItem& item);
    /// Persists one processor result (with the PDF's digital text, if any).
    void saveResult(const PimItem& item, const std::optional<SlimOcrResult>& result,
                    const std::optional<std::string>& digitalText = std::nullopt);
    /// Stores a new state of a cloud document.
    void saveCloudItem(const PimItem& item);

    /// Counts one handled page of this run's folder.
    void countPage(PageReading reading) const;
    /// The cloud processor's callbacks: each starts a save thread and returns.
    void startCloudResultTask(PimItem item, SlimOcrResult result);
    void startSaveItemTask(PimItem item);

    const std::filesystem::path& rootFolderUrl() const { return configuration.rootFolderUrl; }
    bool useCloudService() const { return configuration.useCloudService; }

private:
    explicit PimItemsProcessing(Configuration configuration);

    bool isCancelled() const;
    /// The bookkeeping of process(); collects the jobs to queue per shard.
    void registerBatch(const Items& items, const HashSets& toProcess, const HashSets& notSupported,
                       std::vector<std::vector<PimItem>>& jobs);
    void queueJob(const PimItem& item);
    /// processItem(), a PDF read to `pdfEnd`: read to a page to recognise,
    /// a PDF that has one is queued for recognition instead of saved.
    void processItem(const PimItem& item, PdfReadingEnd pdfEnd);
    void processItemNow(const PimItem& item, PdfReadingEnd pdfEnd);
    /// A document whose reading or saving ran out of memory (std::bad_alloc,
    /// here or in the PDF worker): shown and counted as failed, with the
    /// reason in the log. Its state is not stored, so the next start reads it
    /// again: the memory it lacked says nothing about the file.
    void ranOutOfMemory(const PimItem& item);
    /// True when the job ended in error because its file is no longer on
    /// disk: it was moved away or deleted while it was processed. Nothing is
    /// recorded for it (the job counts as handled); the path's removal report
    /// takes the document out, and a report of the file coming back processes
    /// it again. An error of a file that is there is a real one.
    bool leftDuringProcessing(const PimItem& outcome, const PimItem& onDisk);
    /// A job whose file was not opened (`refusal`): nothing is read or
    /// recorded, and the job counts as handled; a document whose path leads
    /// out of the folder is taken out of it. False for a file the system
    /// refused to open: the processors record that as they record an
    /// unreadable file.
    bool notOpened(const PimItem& item, const RefusedDocumentFile& refusal);
    void saveResultNow(const PimItem& item, const std::optional<SlimOcrResult>& result,
                       const std::optional<std::string>& digitalText);
    /// Queues a ready result; the save thread that finds no other one writing
    /// writes everything queued, batch after batch, until nothing is left.
    void queueSave(ProcessingResult result);
    std::optional<std::string> enrichedContent(const PimItem& item, const std::string& transcript,
                                               const std::string& digitalText) const;

    Configuration configuration;

    std::mutex saveMutex;
    std::condition_variable saveRoom;           // signalled when the writer takes the queue
    std::vector<ProcessingResult> pendingSaves; // guarded by saveMutex
    bool saving = false;                        // guarded by saveMutex; a save thread is writing
};

} // namespace trovix::processing
