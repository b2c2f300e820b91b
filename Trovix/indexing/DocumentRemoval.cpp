// Removal of documents and their restore after a move — see DocumentRemoval.hpp.
#include "Trovix/indexing/DocumentRemoval.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/Log.hpp"

#include <chrono>
#include <unordered_set>

namespace trovix::indexing {

namespace {

// The cache's parking times and age checks all read this one clock, so the ages it computes are
// comparable.
WallTime now() {
    return platform::Scheduler::shared().clock().wallNow();
}

} // namespace

// restoreRemovedDocument compares this string byte for byte with the end of the stored text, so
// separators, order and the normalize flag must match what the store appended; otherwise the
// document is not restored.
std::string contentTail(const PimItem& item) {
    return " " + storage::FtsTools::normalize(item.urlString(), true) + " " +
           storage::FtsTools::normalize(item.fileName(), true);
}

std::shared_ptr<DocumentRemoval> DocumentRemoval::create(std::weak_ptr<BalancedDataManager> manager,
                                                         DocumentRemovalServices services, double lifetime,
                                                         std::int64_t capacity) {
    // std::make_shared can't reach the private constructor. Shared ownership is required because
    // scheduleRemovedDocumentsExpiry calls weak_from_this.
    return std::shared_ptr<DocumentRemoval>(
        new DocumentRemoval(std::move(manager), std::move(services), lifetime, capacity));
}

DocumentRemoval::DocumentRemoval(std::weak_ptr<BalancedDataManager> manager, DocumentRemovalServices services,
                                 double lifetime, std::int64_t capacity)
    : manager(std::move(manager)), services(std::move(services)), removedDocuments(lifetime, capacity) {}

DocumentRemoval::~DocumentRemoval() = default;

std::shared_ptr<BalancedDataManager> DocumentRemoval::liveManager() const {
    auto live = manager.lock();
    // Gone and shut down look the same to callers, and the returned pointer keeps the manager
    // alive until the caller is done with it.
    if (!live || live->isShutDown()) return nullptr;
    return live;
}

void DocumentRemoval::removeItems(const std::vector<PimItem>& items, bool keepIndexRows) {
    if (items.empty()) return;
    const auto bdm = liveManager();
    if (!bdm) return;

    for (const PimItem& item : items)
        ula::logMessage("das wird gelöscht: " + std::to_string(item.combinedHash()) + " " +
                        item.url().filename().string());
    // A save under way ends first, and a result arriving later is dropped.
    bdm->beginRemoval(items);
    // A version that left the folder is no longer one the first scan saw:
    // renamed back or moved back, its report is handled again.
    bdm->forgetScannedHashes(items);
    // The withdrawal stands first in the condition so that it runs even when no sync service is
    // installed; its result only decides whether a sync is asked for.
    if (bdm->withdrawItems(items, keepIndexRows) && services.scheduleSync) services.scheduleSync(bdm->rootFolderUrl());
}

void DocumentRemoval::handleRemovedUrl(const std::filesystem::path& url) {
    const auto bdm = liveManager();
    if (!bdm) return;
    const std::string key = CoreManagerData::folderKey(url);

    // The maps first: a document registered but not yet stored is known only there.
    const std::optional<PimItem> item = bdm->itemForUrl(key);
    if (!item) {
        // The closing slash keeps siblings out: for a vanished "/d/inv" the prefix "/d/inv/"
        // matches "/d/inv/a.pdf" but not "/d/invoices/a.pdf".
        const std::string prefix = key.ends_with('/') ? key : key + "/";
        // Documents below a vanished folder are not parked, even complete ones, so
        // restoreRemovedDocument can't bring them back.
        removeItems(bdm->pimItemsDict().pimItemsWithUrlPrefix(prefix), false);
        return;
    }
    if (item->processingState() != PimItemProcessingStates::complete) {
        removeItems({*item}, false);
        return;
    }

    std::vector<PimItem> dropped;
    {
        std::lock_guard lock(mutex);
        dropped = removedDocuments.insert(*item, now());
    }
    // The rows must survive here, because a later restore reads the text and rectangles from them
    // under the old hash.
    removeItems({*item}, true);
    // Comes after the withdrawal because `dropped` may hold this very item when the cache would
    // not park it; its rows, just kept, are then deleted here.
    bdm->purgeRemovedDocuments(dropped);
    scheduleRemovedDocumentsExpiry();
}

void DocumentRemoval::scheduleRemovedDocumentsExpiry() {
    double delay = 0;
    {
        std::lock_guard lock(mutex);
        // Test and set happen under one lock, so two threads can't both start a timer.
        if (removedDocumentsExpiryScheduled) return;
        removedDocumentsExpiryScheduled = true;
        // With the default lifetime of 600 s the timer fires after 605 s. A document parked 300 s
        // into that wait is only 305 s old then, so it stays and a second timer is started.
        delay = removedDocuments.lifetime() + expirySlackSeconds;
    }
    // A pending timer does not keep this object alive; if it is gone by then, the callback does
    // nothing.
    std::weak_ptr<DocumentRemoval> weak = weak_from_this();
    platform::Scheduler::shared().after(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)), [weak] {
            if (const auto self = weak.lock()) self->expireRemovedDocuments();
        });
}

void DocumentRemoval::expireRemovedDocuments() {
    std::vector<PimItem> expired;
    bool remaining = false;
    {
        std::lock_guard lock(mutex);
        // Cleared before the rescheduling below, which would otherwise return at once and leave
        // the remaining documents without a timer.
        removedDocumentsExpiryScheduled = false;
        expired = removedDocuments.removeExpired(now());
        remaining = !removedDocuments.empty();
    }
    if (const auto bdm = liveManager()) bdm->purgeRemovedDocuments(expired);
    if (remaining) scheduleRemovedDocumentsExpiry();
}

std::optional<processing::RestoredDocument> DocumentRemoval::restoreRemovedDocument(const PimItem& item) {
    const auto bdm = liveManager();
    if (!bdm) return std::nullopt;
    std::vector<PimItem> expired;
    {
        std::lock_guard lock(mutex);
        // Expired documents leave first, so a late timer can't let one older than the lifetime be
        // restored.
        expired = removedDocuments.removeExpired(now());
    }
    bdm->purgeRemovedDocuments(expired);

    // Returns before `take`, so a matching document stays parked until it expires.
    if (folderFoldingVersion(bdm->rootFolderUrlString()) <= 1) return std::nullopt;
    std::optional<PimItem> old;
    {
        std::lock_guard lock(mutex);
        old = removedDocuments.take(item, now());
    }
    if (!old) return std::nullopt;

    const std::uint32_t oldHash = old->combinedHash();
    // Text and rectangles are copied out before the purge below deletes their rows, and are looked
    // up by the old hash under which they were stored.
    std::optional<std::string> content =
        bdm->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(oldHash))->content(oldHash);
    const std::vector<OcrRect> oldRects = bdm->ocrRectsDatabaseBalancer().allOcrRects(oldHash);
    // The old rows go now whatever follows: the document is either stored
    // again under its new hash or processed afresh.
    bdm->purgeRemovedDocuments({*old});

    if (!content) return std::nullopt;
    // Built from the old item, whose path and name end the stored text. If folding changes
    // nothing, "Brief 7 /a/x.pdf x.pdf" loses the 15 characters " /a/x.pdf x.pdf" and "Brief 7"
    // remains; the store appends the new tail when saving.
    const std::string tail = contentTail(*old);
    if (!content->ends_with(tail)) return std::nullopt;
    content->resize(content->size() - tail.size());

    // Identity, hashes, path and dates come from the new file; the page count comes from the old
    // document, as does the indexed date if it has one.
    const PimItem result(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                         old->totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                         item.fileContentCreatedDate(), PimItemTypes::file, item.searchResultType(),
                         item.processingState(), item.rootFolderUrl(), item.mailbox(),
                         old->indexedDate() ? old->indexedDate() : item.indexedDate());

    // The corners shift by one in number: p0 to p3 of the stored rectangle become p1 to p4 here,
    // with x in `a` and y in `b`.
    std::unordered_set<storage::OcrRectDisplayResult> rects;
    for (const OcrRect& r : oldRects)
        rects.insert(storage::OcrRectDisplayResult{.p1a = r.p0x(),
                                                   .p1b = r.p0y(),
                                                   .p2a = r.p1x(),
                                                   .p2b = r.p1y(),
                                                   .p3a = r.p2x(),
                                                   .p3b = r.p2y(),
                                                   .p4a = r.p3x(),
                                                   .p4b = r.p3y(),
                                                   .text = r.ocrContent(),
                                                   .pageIndex = r.pageIndex(),
                                                   .rawText = r.rawContent()});

    // Reached only once the text has been recovered, so a failed restore leaves the recent scan
    // under its old path.
    if (services.updateScanItemUrl) services.updateScanItemUrl(old->url(), result.url());
    return processing::RestoredDocument{result, std::move(*content),
                                        storage::OcrRectsDataPackage{result, result.combinedHash(), std::move(rects)}};
}

std::size_t DocumentRemoval::parkedCount() const {
    std::lock_guard lock(mutex);
    return removedDocuments.size();
}

// The flag falls as an expiry run starts, so false does not mean that its purge has finished.
bool DocumentRemoval::isExpiryScheduled() const {
    std::lock_guard lock(mutex);
    return removedDocumentsExpiryScheduled;
}

} // namespace trovix::indexing
