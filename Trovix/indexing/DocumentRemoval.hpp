#pragma once
// DocumentRemoval — takes documents out of a folder's index and gives a
// document that comes back soon after its removal (moved or renamed inside
// the folder) its old text and OCR rectangles without processing it again.
//
//   removeItems            withdraws items: item maps, tombstones in the item
//                          store, a mobile sync; unless the index rows are
//                          kept, also the full-text, number and OCR rows. A
//                          save of theirs under way ends first; one that comes
//                          later is dropped (the manager's rule 3).
//   handleRemovedUrl       what a vanished path means: a folder (no item under
//                          the path) drops every item below it; an unfinished
//                          document is dropped with its rows; a complete one
//                          is parked in the removed-documents cache with its
//                          rows kept, and the expiry is scheduled.
//   restoreRemovedDocument a new file whose fingerprint matches a parked
//                          document takes over its text and rectangles; the
//                          parked rows are purged whatever the outcome.
//
// Rules: (1) every document that leaves the cache unclaimed (expired, replaced,
// evicted, not parkable) has its full-text, number and OCR rows deleted;
// (2) at most one expiry timer is pending, firing lifetime + 5 s after it was
// scheduled, and it reschedules itself while documents stay parked;
// (3) nothing is written once the manager has shut down or is gone: every
// write goes through the manager's shutdown guard.
//
// Actor: `mutex` guards the cache and the expiry flag only; it is never held
// while the manager, its stores or a service runs. Any thread; calls block
// until done. Time is the shared scheduler's wall clock. Create with create().

#include "Trovix/indexing/RemovedDocumentCache.hpp"
#include "Trovix/processing/PimItemsProcessing.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trovix::indexing {

class BalancedDataManager;

/// What removal tells the rest of the system. Empty members are skipped.
struct DocumentRemovalServices {
    /// The folder's items changed: the phone should sync (mobile pairing).
    std::function<void(const std::filesystem::path& rootFolderUrl)> scheduleSync;
    /// A restored document moved from one path to another: a recent scan kept
    /// under the old path follows it (the state layer hops to its main thread).
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> updateScanItemUrl;
};

class DocumentRemoval : public std::enable_shared_from_this<DocumentRemoval> {
public:
    /// Extra wait after the lifetime before the expiry runs.
    static constexpr double expirySlackSeconds = 5.0;

    static std::shared_ptr<DocumentRemoval> create(std::weak_ptr<BalancedDataManager> manager,
                                                   DocumentRemovalServices services = {}, double lifetime = 600.0,
                                                   std::int64_t capacity = 10000);
    ~DocumentRemoval();
    DocumentRemoval(const DocumentRemoval&) = delete;
    DocumentRemoval& operator=(const DocumentRemoval&) = delete;

    /// Withdraws `items`; with `keepIndexRows` their full-text, number and OCR
    /// rows stay (for a restore). An empty list does nothing, not even a sync.
    void removeItems(const std::vector<PimItem>& items, bool keepIndexRows);
    /// Handles a path that vanished from the folder (see the file comment).
    void handleRemovedUrl(const std::filesystem::path& url);
    /// Starts the expiry timer unless one is pending (rule 2).
    void scheduleRemovedDocumentsExpiry();
    /// Purges every parked document older than the lifetime; reschedules
    /// while others remain.
    void expireRemovedDocuments();
    /// The parked document `item` matches, as the result to store under the
    /// new item: none when the folder is not re-folded (folding version of 1
    /// or less), nothing matches, or the stored text is missing or lacks the
    /// old name tail.
    std::optional<processing::RestoredDocument> restoreRemovedDocument(const PimItem& item);

    /// Documents parked now.
    std::size_t parkedCount() const;
    /// True while an expiry timer is pending.
    bool isExpiryScheduled() const;

private:
    DocumentRemoval(std::weak_ptr<BalancedDataManager> manager, DocumentRemovalServices services, double lifetime,
                    std::int64_t capacity);
    std::shared_ptr<BalancedDataManager> liveManager() const;

    const std::weak_ptr<BalancedDataManager> manager;
    const DocumentRemovalServices services;

    mutable std::mutex mutex;
    RemovedDocumentCache removedDocuments;        // guarded by mutex
    bool removedDocumentsExpiryScheduled = false; // guarded by mutex
};

/// The text the full-text store appends to every stored content:
/// " " + folded urlString + " " + folded fileName.
std::string contentTail(const PimItem& item);

} // namespace trovix::indexing
