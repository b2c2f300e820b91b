/*
 * Starts processing for the documents of one folder, chiefly those that need conversion in the
 * cloud. The batch paths pick documents by state and pass them to runItemsProcessing(), which
 * groups them by shard, adds them to the progress total and hands them to a new run. processItem()
 * sends one document straight to the conversion, while reprocessItems() withdraws a stored
 * document and feeds its path back in as a file event. The conversion paths do nothing without
 * consent, and a shut-down or cancelled folder starts no run.
 */
#include "Trovix/indexing/ProcessingDrive.hpp"

#include "Trovix/indexing/FolderEvents.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/PimItemsProcessingCloud.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Log.hpp"

#include <future>
#include <string>
#include <system_error>
#include <vector>

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;

/// A copy of `item` as a file document in `state` without a mailbox; every
/// other field unchanged.
PimItem asFileIn(const PimItem& item, States state) {
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                   item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                   item.fileContentCreatedDate(), PimItemTypes::file, item.searchResultType(), state,
                   item.rootFolderUrl(), std::nullopt, item.indexedDate());
}

// The error_code overload reports failure without throwing; a path that can't be checked counts as
// missing, and so does a link without a target.
bool fileExists(const std::string& urlString) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(urlString), error);
}

} // namespace

ProcessingDrive::ProcessingDrive(std::shared_ptr<BalancedDataManager> manager, CoreManagerData& registry,
                                 Environment environment)
    : manager(std::move(manager)), registry(registry), env(std::move(environment)) {}

bool ProcessingDrive::hasCloudExtension(const PimItem& item) {
    return isCloudFile(std::filesystem::path(item.urlString()));
}

// The hook, when set, decides alone; the global setting isn't asked.
bool ProcessingDrive::consent() const {
    return env.cloudConversionAllowed ? env.cloudConversionAllowed()
                                      : OfficeConversionConsent::isCloudConversionAllowed();
}

bool ProcessingDrive::folderStopped() const {
    return manager->isShutDown() || manager->cancellationToken()->isCancelled();
}

std::shared_ptr<processing::PimItemsProcessing> ProcessingDrive::makeRun() const {
    // The consent is read again here: the run's useCloudService is the value
    // at the time the run is built, not the one the caller's gate saw.
    return manager->makeItemsProcessing(consent(), registry.kelvaneClient());
}

// --- Running a batch ---------------------------------------------------------------

void ProcessingDrive::runItemsProcessing(const std::unordered_set<PimItem>& items) const {
    // A folder that has been shut down starts nothing more: its runs would
    // stop at once, and counting their documents in would leave the progress
    // of a removed folder behind.
    if (folderStopped()) return;

    // Both are grouped by shard and keyed by combined hash, so items sharing a hash collapse into
    // one entry: three items, two of them with the same hash, leave two entries.
    processing::PimItemsProcessing::Items byShard;
    processing::PimItemsProcessing::HashSets toProcess;
    for (const auto& item : items) {
        const std::uint32_t shard = balancerIdForHash(item.combinedHash());
        byShard[shard][item.combinedHash()] = item;
        toProcess[shard].insert(item.combinedHash());
    }
    // Counted from the grouped entries, not from `items.size()`, so the total matches what the run
    // receives when hashes coincide. It is added before the run starts, so the total already
    // includes the documents the run works on.
    std::int64_t count = 0;
    for (const auto& [shard, entries] : byShard) count += static_cast<std::int64_t>(entries.size());
    registry.progressAync().addItemsToProcess(manager->rootFolderUrl(), count);

    const auto run = makeRun();
    if (env.processBatch)
        env.processBatch(*run, byShard, toProcess);
    else
        run->process(byShard, toProcess, {});
}

// --- Resuming cloud documents -------------------------------------------------------

void ProcessingDrive::processPendingItems(bool cloudRetry) const {
    // Without `cloudRetry` the consent isn't even read. An empty result is not caught here, unlike
    // in the two retry methods: it still builds a run, with nothing in it.
    if (!cloudRetry || !consent()) return;
    runItemsProcessing(resumableCloudItems());
}

// Documents in cloudProcessing, uploaded or downloaded resume whatever their extension;
// readyForProcessing and cloudFailed ones need a cloud extension. Unlike pendingCloudItems(), it
// doesn't check that the file still exists.
std::unordered_set<PimItem> ProcessingDrive::resumableCloudItems() const {
    static constexpr States readStates[] = {States::cloudProcessing, States::uploaded, States::downloaded,
                                            States::readyForProcessing, States::cloudFailed};
    auto& items = manager->pimItemsDict();
    std::unordered_set<PimItem> collected;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        // The five reads of a shard run side by side; the next shard waits.
        std::vector<std::future<std::unordered_set<PimItem>>> reads;
        // launch::async starts the read at once on its own thread, where the default policy could
        // defer it until get(). If get() rethrows a read's exception, the destructors of the
        // remaining futures wait for their tasks.
        for (const States state : readStates)
            reads.push_back(
                std::async(std::launch::async, [&items, shard, state] { return items.pimItems(shard, state); }));
        for (auto& read : reads) collected.merge(read.get());
    }
    std::unordered_set<PimItem> resumable;
    for (const auto& item : collected) {
        switch (item.processingState()) {
        case States::cloudProcessing:
        case States::uploaded:
        case States::downloaded:
            resumable.insert(item);
            break;
        case States::readyForProcessing:
        case States::cloudFailed:
            if (hasCloudExtension(item)) resumable.insert(item);
            break;
        default:
            break;
        }
    }
    return resumable;
}

void ProcessingDrive::retryPendingCloudItems() const {
    if (!consent()) return;
    const auto items = pendingCloudItems();
    if (items.empty()) {
        ula::logMessage("retryPendingCloudItems: no pending items found");
        return;
    }
    ula::logMessage("retryPendingCloudItems: found " + std::to_string(items.size()) + " items to retry");
    runItemsProcessing(items);
}

// Walks the balancer's hashes instead of reading by state. Here all five states need a cloud
// extension and an existing file, whereas resumableCloudItems() accepts three of them without
// either test.
std::unordered_set<PimItem> ProcessingDrive::pendingCloudItems() const {
    auto& store = manager->databaseBalancer();
    std::unordered_set<PimItem> pending;
    for (std::uint32_t shard = 0; shard < store.loadBalancerCount(); ++shard) {
        for (const std::uint32_t hash : store.combinedHashSet().hashes(shard)) {
            const auto item = store.pimItemsHashesDict().pimItem(hash, shard);
            // The hash set and the dictionary are read separately, so a listed hash may have no
            // item by now.
            if (!item) continue;
            switch (item->processingState()) {
            case States::cloudFailed:
            case States::uploaded:
            case States::cloudProcessing:
            case States::downloaded:
            case States::readyForProcessing:
                break;
            default:
                continue;
            }
            // The disk is asked last, for documents that have passed the cheaper tests.
            if (hasCloudExtension(*item) && fileExists(item->urlString())) pending.insert(*item);
        }
    }
    return pending;
}

// --- Failed conversions ---------------------------------------------------------------

void ProcessingDrive::retryFailedCloudItems(bool includeRejected) const {
    if (!consent()) return;
    const auto items = failedCloudItems(includeRejected);
    if (items.empty()) return;
    runItemsProcessing(items);
}

// More than a query: with `includeRejected` it also rewrites and saves the rejected documents that
// have a cloud extension. Rejected documents with another extension keep their state and are left
// out.
std::unordered_set<PimItem> ProcessingDrive::failedCloudItems(bool includeRejected) const {
    auto& items = manager->pimItemsDict();
    std::unordered_set<PimItem> result;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        auto candidates = items.pimItems(shard, States::cloudFailed);
        if (includeRejected) candidates.merge(items.pimItems(shard, States::cloudRejected));
        for (const auto& item : candidates) {
            if (!hasCloudExtension(item)) continue;
            if (item.processingState() == States::cloudRejected) {
                // A rejected document gets another chance: it is stored as
                // failed before the retry, so it counts as failed until the
                // retry gives it a new state.
                const PimItem retry = asFileIn(item, States::cloudFailed);
                manager->updateItem(retry, 0);
                manager->saveItem(retry);
                // The rewritten copy is returned, so the run sees the state that was just stored.
                result.insert(retry);
            } else {
                result.insert(item);
            }
        }
    }
    return result;
}

// Counts both states without the extension test in failedCloudItems(), so the figure can be higher
// than the number of documents a retry picks up.
std::int64_t ProcessingDrive::cloudFailedItemCount() const {
    auto& items = manager->pimItemsDict();
    std::int64_t count = 0;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        count += static_cast<std::int64_t>(items.pimItems(shard, States::cloudFailed).size());
        count += static_cast<std::int64_t>(items.pimItems(shard, States::cloudRejected).size());
    }
    return count;
}

// --- One document -----------------------------------------------------------------------

void ProcessingDrive::processItem(const PimItem& item) const {
    if (!consent() || folderStopped()) return;
    // Stored as cloudProcessing before the conversion begins. That is one of the states
    // resumableCloudItems() reads, so a conversion that breaks off can be resumed through
    // processPendingItems().
    const PimItem copy = asFileIn(item, States::cloudProcessing);
    manager->updateItem(copy, 0);
    manager->saveItem(copy);
    registry.progressAync().addItemsToProcess(manager->rootFolderUrl(), 1);

    const auto run = makeRun();
    // The hook replaces the conversion alone: the state is stored, the progress counted and the
    // run built by this point.
    if (env.convertInCloud) {
        env.convertInCloud(run, copy);
        return;
    }
    // The document goes to the conversion directly, past the dispatcher's
    // choice by extension; the conversion reports to the run like the run's
    // own would. The conversion holds the run, the run does not hold it.
    const auto countPage = [run](processing::PageReading reading) { run->countPage(reading); };
    processing::PimItemsProcessingCloud::Environment cloudEnvironment;
    cloudEnvironment.uploads.openDocument = manager->documentFiles();
    auto cloud = processing::PimItemsProcessingCloud::create(
        run->useCloudService(), manager->lowResImages(),
        std::make_shared<processing::PdfProcessing>(manager->cancellationToken(), countPage), registry.kelvaneClient(),
        manager->cancellationToken(), std::nullopt, std::move(cloudEnvironment));
    // The callbacks hold the run through a shared pointer, so it outlives this method for as long
    // as one of them exists; capturing by reference would dangle. They are set before process(),
    // so the first result already has a receiver.
    cloud->setCallbacks(
        [run](PimItem done, processing::SlimOcrResult result) {
            run->startCloudResultTask(std::move(done), std::move(result));
        },
        [run](PimItem changed) { run->startSaveItemTask(std::move(changed)); });
    cloud->process(copy);
}

// Asks for no consent, unlike processItem(): it starts no conversion itself but passes the path to
// the folder's event handling, as if the file had been reported there.
void ProcessingDrive::reprocessItems(const PimItem& item) const {
    if (folderStopped()) return;
    // Through the manager's write guard: the stored entry first, then its
    // rows. When the entry can't be tombstoned, the rows stay and nothing is
    // counted in.
    if (!manager->withdrawItems({item}, false)) {
        ula::logMessage("reprocessItems: could not remove the stored entry of " + item.fileName());
        return;
    }

    registry.progressAync().addItemsToProcess(manager->rootFolderUrl(), 1);
    const std::filesystem::path fileUrl(item.urlString());
    if (env.handleFileEvent)
        env.handleFileEvent(fileUrl);
    else
        manager->folderEvents().handleFileEvent(fileUrl);
}

// --- Every folder ------------------------------------------------------------------------

void resumePendingCloudDocuments(CoreManagerData& registry, const ProcessingDrive::Environment& environment) {
    // Consent and shutdown are checked again for each folder, so a stopped folder starts nothing
    // and doesn't end the loop. Each ProcessingDrive is a temporary with its own copy of
    // `environment`.
    for (const auto& [key, manager] : registry.balancedDataManagerDict())
        ProcessingDrive(manager, registry, environment).processPendingItems(true);
}

} // namespace trovix::indexing
