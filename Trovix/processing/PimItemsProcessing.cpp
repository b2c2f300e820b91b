// The processing dispatcher — see PimItemsProcessing.hpp.
#include "Trovix/processing/PimItemsProcessing.hpp"

#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"
#include "Trovix/processing/FtsEnrichment.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Log.hpp"

#include <future>
#include <string_view>
#include <variant>

namespace trovix::processing {

namespace {

/// The path extension as written (without the dot); "" when there is none.
std::string rawExtension(const std::string& urlString) {
    const std::filesystem::path path(urlString);
    const std::string extension = path.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

/// ASCII lower case, so routing is the same in every locale.
std::string asciiLowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isOneOf(PimItemProcessingStates state, std::initializer_list<PimItemProcessingStates> states) {
    for (const auto candidate : states)
        if (state == candidate) return true;
    return false;
}

/// Words of a text as the enrichment log counts them: pieces between blanks.
std::size_t blankSeparatedWordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

/// `item` with another path (everything else kept).
PimItem withPath(const PimItem& item, const std::string& urlString) {
    if (item.urlString() == urlString) return item;
    return PimItem(item.id(), urlString, item.fileName(), item.combinedHash(), item.contentHash(),
                   item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                   item.fileContentCreatedDate(), item.type(), item.searchResultType(), item.processingState(),
                   item.rootFolderUrl(), item.mailbox(), item.indexedDate());
}

} // namespace

std::shared_ptr<PimItemsProcessing> PimItemsProcessing::create(Configuration configuration) {
    return std::shared_ptr<PimItemsProcessing>(new PimItemsProcessing(std::move(configuration)));
}

PimItemsProcessing::PimItemsProcessing(Configuration configuration) : configuration(std::move(configuration)) {}

bool PimItemsProcessing::isCancelled() const {
    return configuration.cancellationToken && configuration.cancellationToken->isCancelled();
}

void PimItemsProcessing::process(const Items& items, const HashSets& toProcess, const HashSets& notSupported) {
    std::vector<std::vector<PimItem>> jobs(loadBalancerCount);
    registerBatch(items, toProcess, notSupported, jobs);
    // One job of each shard in turn: jobs that run side by side then save
    // into different shards instead of queuing for one shard's store.
    for (std::size_t round = 0;; ++round) {
        bool queued = false;
        for (const auto& shardJobs : jobs) {
            if (round >= shardJobs.size()) continue;
            if (isCancelled()) return;
            queueJob(shardJobs[round]);
            queued = true;
        }
        if (!queued) return;
    }
}

void PimItemsProcessing::registerBatch(const Items& items, const HashSets& toProcess, const HashSets& notSupported,
                                       std::vector<std::vector<PimItem>>& jobs) {
    auto& bdm = *configuration.bdm;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        if (isCancelled()) return;
        if (configuration.services.availableDiskSpace &&
            configuration.services.availableDiskSpace() < minimumFreeSpaceGiB) {
            // The shards not registered yet wait for room, handed on whole.
            if (configuration.services.waitForSpace) {
                BatchWaitingForSpace waiting;
                waiting.items.insert(items.lower_bound(shard), items.end());
                waiting.toProcess.insert(toProcess.lower_bound(shard), toProcess.end());
                waiting.notSupported.insert(notSupported.lower_bound(shard), notSupported.end());
                if (!waiting.items.empty()) configuration.services.waitForSpace(std::move(waiting));
            }
            return;
        }
        const auto shardItems = items.find(shard);
        if (shardItems == items.end()) continue;
        if (configuration.slowHardDrive) ula::sleepSeconds(1.0);

        // Read once for both passes: what the not-supported pass stores here
        // does not count as stored for the processing pass. Only the batch's
        // own hashes are asked about: a copy of the shard's hashes for every
        // block made a first scan's cost grow with the square of the folder.
        std::set<std::uint32_t> candidates;
        for (const HashSets* sets : {&notSupported, &toProcess})
            if (const auto hashes = sets->find(shard); hashes != sets->end())
                candidates.insert(hashes->second.begin(), hashes->second.end());
        const std::set<std::uint32_t> stored = bdm.storedCombinedHashes(shard, candidates);
        const auto itemFor = [&](std::uint32_t hash) -> const PimItem* {
            const auto found = shardItems->second.find(hash);
            return found == shardItems->second.end() || !found->second ? nullptr : &*found->second;
        };

        std::vector<PimItem> unsupported;
        std::vector<std::pair<std::uint32_t, PimItem>> storedUnsupported;
        if (const auto hashes = notSupported.find(shard); hashes != notSupported.end()) {
            for (const std::uint32_t hash : hashes->second) {
                if (isCancelled()) return;
                const PimItem* item = itemFor(hash);
                if (!item) continue;
                if (stored.count(hash) != 0)
                    storedUnsupported.emplace_back(hash, *item);
                else
                    unsupported.push_back(updatedItem(*item, -1, PimItemProcessingStates::notSupported, true));
            }
        }
        if (!unsupported.empty()) {
            bdm.registerItems(unsupported, static_cast<std::int64_t>(unsupported.size()));
            for (const PimItem& item : unsupported) bdm.saveItem(item);
        }
        // A file stored before (this start's scan finds what an earlier run
        // registered) is registered with its stored record, as known files of
        // the processing pass below are: the folder's items after a start are
        // the items it had before, also for files that are not indexed.
        if (!storedUnsupported.empty())
            bdm.registerStoredItems(bdm.makeItem(shard, storedUnsupported),
                                    static_cast<std::int64_t>(storedUnsupported.size()));

        std::vector<std::pair<std::uint32_t, PimItem>> known;
        std::vector<PimItem> fresh;
        if (const auto hashes = toProcess.find(shard); hashes != toProcess.end()) {
            for (const std::uint32_t hash : hashes->second) {
                if (isCancelled()) return;
                const PimItem* item = itemFor(hash);
                if (!item) continue;
                if (stored.count(hash) != 0)
                    known.emplace_back(hash, *item);
                else
                    fresh.push_back(*item);
            }
        }
        if (!known.empty()) {
            std::vector<PimItem> merged = bdm.makeItem(shard, known);
            std::int64_t counted = 0;
            for (PimItem& item : merged) {
                const auto state = item.processingState();
                const bool parked =
                    isOneOf(state, {PimItemProcessingStates::cloudProcessing, PimItemProcessingStates::cloudFailed}) &&
                    !configuration.useCloudService;
                // A conversion that never started waits for the consent, as a
                // document that is not processed (see processItem).
                if (parked && state == PimItemProcessingStates::cloudProcessing)
                    item = updatedItem(item, 0, PimItemProcessingStates::readyForProcessing, true);
                const bool cloudReady = state == PimItemProcessingStates::readyForProcessing &&
                                        configuration.extensions.cloudFileExtensions.count(
                                            asciiLowercased(rawExtension(item.urlString()))) != 0;
                if (!cloudReady) ++counted;
                if (!parked &&
                    (cloudReady ||
                     isOneOf(state, {PimItemProcessingStates::cloudProcessing, PimItemProcessingStates::uploaded,
                                     PimItemProcessingStates::downloaded, PimItemProcessingStates::cloudFailed})))
                    jobs[shard].push_back(item);
            }
            bdm.registerStoredItems(merged, counted);
        }
        bdm.updateItems(fresh, 0);
        jobs[shard].insert(jobs[shard].end(), fresh.begin(), fresh.end());
    }
}

void PimItemsProcessing::queueJob(const PimItem& item) {
    const auto& tasks = configuration.services.taskManager;
    if (!tasks) return;
    const auto self = shared_from_this();
    const std::string extension = asciiLowercased(rawExtension(item.urlString()));
    const auto& extensions = configuration.extensions;
    if (extensions.imageFileExtensions.count(extension) != 0) {
        tasks->addTask(storage::TaskLane::recognition, [self, item] { self->processItem(item); });
        return;
    }
    if (extensions.cloudFileExtensions.count(extension) != 0) {
        tasks->addTask(storage::TaskLane::text, [self, item] { self->processItem(item); });
        return;
    }
    if (extensions.textFileExtensions.count(extension) != 0) {
        tasks->addTask(storage::TaskLane::layout, [self, item] { self->processItem(item); });
        return;
    }
    // A PDF starts in the text lane and moves on to recognition at its first
    // page without a usable text layer, so PDFs with a text layer never wait
    // behind scans.
    tasks->addTask(storage::TaskLane::text, [self, item] { self->processItem(item, PdfReadingEnd::pageToRecognise); });
}

void PimItemsProcessing::processItem(const PimItem& item) {
    processItem(item, PdfReadingEnd::lastPage);
}

void PimItemsProcessing::processItem(const PimItem& item, PdfReadingEnd pdfEnd) {
    try {
        processItemNow(item, pdfEnd);
    } catch (const std::bad_alloc&) {
        ranOutOfMemory(item);
    }
}

void PimItemsProcessing::ranOutOfMemory(const PimItem& item) {
    ula::logMessage("Nicht genug Arbeitsspeicher, als Fehler markiert und beim naechsten Start erneut gelesen: " +
                    item.fileName());
    configuration.bdm->updateItem(updatedItem(item, 0, PimItemProcessingStates::error, true), 1);
}

void PimItemsProcessing::processItemNow(const PimItem& item, PdfReadingEnd pdfEnd) {
    if (isCancelled()) return;
    auto& bdm = *configuration.bdm;
    if (auto restored = bdm.restoreRemovedDocument(item)) {
        ula::logMessage("Umbenennung erkannt, Text uebernommen: " + restored->pimItem.fileName());
        bdm.saveProcessingResult(restored->pimItem, restored->text, restored->ocrRects, std::nullopt);
        return;
    }

    const std::string extension = rawExtension(item.urlString());
    const std::string lowered = asciiLowercased(extension);
    const auto state = item.processingState();
    const auto& extensions = configuration.extensions;
    const auto self = shared_from_this();
    const CountHandledPage countPage = [self](PageReading reading) { self->countPage(reading); };

    if (extensions.cloudFileExtensions.count(lowered) != 0) {
        if (!configuration.useCloudService && state == PimItemProcessingStates::cloudFailed) {
            bdm.updateItem(item, 1);
        } else if (!configuration.useCloudService && state != PimItemProcessingStates::uploaded &&
                   state != PimItemProcessingStates::downloaded) {
            // Parked until the user consents to the conversion: not processed,
            // so it is neither counted done nor taken for a conversion under
            // way; with the consent, the cloud retries take it up.
            bdm.updateItem(updatedItem(item, 0, PimItemProcessingStates::readyForProcessing, true), 1);
        } else if (extension == "csv" && ula::fileSize(item.url()) > maxCsvBytes) {
            bdm.updateItem(updatedItem(item, 0, PimItemProcessingStates::notSupported, true), 1);
        } else if (configuration.pimItemsProcessingCloud) {
            configuration.pimItemsProcessingCloud(item);
        }
        return;
    }
    // The processors read the file opened here, once, through the folder. A
    // name stored composed but written decomposed on disk is found under its
    // on-disk bytes; the result keeps the composed path, which is the
    // document's identity.
    auto opening = bdm.openDocumentFile(item);
    if (const auto* refusal = std::get_if<RefusedDocumentFile>(&opening); refusal && notOpened(item, *refusal)) return;
    const auto* opened = std::get_if<DocumentFile>(&opening);
    const int file = opened ? opened->file.get() : -1;
    const PimItem onDisk = opened ? withPath(item, opened->onDisk.string()) : item;
    const std::string& identity = item.urlString();
    if (extensions.imageFileExtensions.count(lowered) != 0) {
        PimItemsProcessingImage processor = configuration.pimItemsProcessingImage;
        processor.cancellationToken = configuration.cancellationToken;
        ProcessingOutcome outcome = processor.process(onDisk, file, countPage);
        if (leftDuringProcessing(outcome.item, onDisk)) return;
        ProcessingTasks::shared().start([self, outcome = std::move(outcome), identity] {
            self->saveResult(withPath(outcome.item, identity), outcome.result);
        });
        return;
    }
    if (extensions.textFileExtensions.count(lowered) != 0) {
        PimItemsProcessingText processor = configuration.pimItemsProcessingText;
        ProcessingOutcome outcome = processor.process(onDisk, file, countPage);
        if (leftDuringProcessing(outcome.item, onDisk)) return;
        ProcessingTasks::shared().start([self, outcome = std::move(outcome), identity] {
            self->saveResult(withPath(outcome.item, identity), outcome.result);
        });
        return;
    }
    PimItemsProcessingPdf processor = configuration.pimItemsProcessingPdf;
    PdfProcessingOutcome outcome = processor.process(onDisk, file, pdfEnd);
    if (outcome.forRecognition) {
        configuration.services.taskManager->addTask(storage::TaskLane::recognition,
                                                    [self, item] { self->processItem(item); });
        return;
    }
    if (leftDuringProcessing(outcome.item, onDisk)) return;
    ProcessingTasks::shared().start([self, outcome = std::move(outcome), identity] {
        self->saveResult(withPath(outcome.item, identity), outcome.result, outcome.digitalText);
    });
}

bool PimItemsProcessing::notOpened(const PimItem& item, const RefusedDocumentFile& refusal) {
    switch (refusal.refusal) {
    case DocumentFileRefusal::failed:
        return false;
    case DocumentFileRefusal::missing:
        ula::logMessage("Waehrend der Verarbeitung verschwunden, nicht gespeichert: " + item.fileName());
        break;
    case DocumentFileRefusal::folderReplaced:
        // The folder is out of reach as it is; its index stays as it was.
        break;
    case DocumentFileRefusal::notInFolder:
        ula::logMessage("Not read, taken out of the index: " + item.fileName() + " (" + refusal.reason + ")");
        configuration.bdm->removeDocument(item);
        break;
    }
    configuration.bdm->registerItems({}, 1);
    return true;
}

bool PimItemsProcessing::leftDuringProcessing(const PimItem& outcome, const PimItem& onDisk) {
    if (outcome.processingState() != PimItemProcessingStates::error) return false;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(onDisk.url(), error))) return false;
    ula::logMessage("Waehrend der Verarbeitung verschwunden, nicht gespeichert: " + onDisk.fileName());
    configuration.bdm->registerItems({}, 1);
    return true;
}

void PimItemsProcessing::saveResult(const PimItem& item, const std::optional<SlimOcrResult>& result,
                                    const std::optional<std::string>& digitalText) {
    ula::logMessage("Erneut verarbeitet: " + item.urlString());
    if (isCancelled()) return;
    try {
        saveResultNow(item, result, digitalText);
    } catch (const std::bad_alloc&) {
        ranOutOfMemory(item);
    }
}

void PimItemsProcessing::saveResultNow(const PimItem& item, const std::optional<SlimOcrResult>& result,
                                       const std::optional<std::string>& digitalText) {
    storage::OcrRectsDataPackage package{item, item.combinedHash(),
                                         result ? result->ocrRectDisplayResults : std::nullopt};
    std::string text = result ? result->transcript : std::string();

    // The merged text is known before the row is written, so the row is
    // written once and no later plain write can replace it.
    std::optional<std::string> ftsContent;
    if (result && digitalText) {
        ula::logMessage("[DigitalTextEnrichment] enqueuing for: " + item.fileName());
        ftsContent = enrichedContent(item, text, *digitalText);
        if (isCancelled()) return;
    }
    queueSave({item, std::move(text), std::move(package), std::move(ftsContent)});
}

void PimItemsProcessing::queueSave(ProcessingResult result) {
    {
        std::unique_lock lock(saveMutex);
        saveRoom.wait(lock, [&] { return pendingSaves.size() < maxPendingSaves; });
        pendingSaves.push_back(std::move(result));
        if (saving) return; // the writer takes it with its next batch
        saving = true;
    }
    for (;;) {
        std::vector<ProcessingResult> batch;
        {
            std::lock_guard lock(saveMutex);
            batch.swap(pendingSaves);
            if (batch.empty()) {
                saving = false;
                return;
            }
        }
        saveRoom.notify_all();
        if (isCancelled()) continue;
        try {
            configuration.bdm->saveProcessingResults(batch);
        } catch (const std::bad_alloc&) {
            // The writer goes on with the next batch: the results queued
            // behind this one still have their documents' saves to wait for.
            for (const auto& failed : batch) ranOutOfMemory(failed.item);
        }
    }
}

std::optional<std::string> PimItemsProcessing::enrichedContent(const PimItem& item, const std::string& transcript,
                                                               const std::string& digitalText) const {
    std::promise<std::optional<std::string>> merged;
    auto answer = merged.get_future();
    DigitalTextEnrichmentQueue::shared().enqueue([&] {
        std::optional<std::string> enriched = FtsTools::enrichTranscript(transcript, digitalText);
        if (!enriched) {
            ula::logMessage("[DigitalTextEnrichment] no missing words for: " + item.fileName());
        } else {
            const auto added = static_cast<long long>(blankSeparatedWordCount(*enriched)) -
                               static_cast<long long>(blankSeparatedWordCount(transcript));
            ula::logMessage("[DigitalTextEnrichment] +" + std::to_string(added) + " words for: " + item.fileName());
        }
        merged.set_value(std::move(enriched));
    });
    return answer.get();
}

void PimItemsProcessing::saveCloudItem(const PimItem& item) {
    const auto state = item.processingState();
    const bool handled =
        state == PimItemProcessingStates::cloudFailed || state == PimItemProcessingStates::cloudRejected;
    configuration.bdm->updateItem(item, handled ? 1 : 0);
    configuration.bdm->saveItem(item);
}

void PimItemsProcessing::countPage(PageReading reading) const {
    if (configuration.services.countPage) configuration.services.countPage(configuration.rootFolderUrl, reading);
}

void PimItemsProcessing::startCloudResultTask(PimItem item, SlimOcrResult result) {
    ProcessingTasks::shared().start([self = shared_from_this(), item = std::move(item), result = std::move(result)] {
        self->saveResult(item, result);
    });
}

void PimItemsProcessing::startSaveItemTask(PimItem item) {
    ProcessingTasks::shared().start([self = shared_from_this(), item = std::move(item)] { self->saveCloudItem(item); });
}

} // namespace trovix::processing
