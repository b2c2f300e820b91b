/*
 * Finds documents with equal content hashes on a worker thread and keeps the resulting rows in a
 * list owned by the main thread. A scan collects documents in a table local to its thread, turns
 * changed groups into rows and posts them to the main queue, where applyRows merges them into
 * items_. Two guards cover posted work: generation_ discards rows of a superseded scan, and the
 * weak pointer to lifetime turns calls into nothing once the model is gone. Trashing and selection
 * work on the same items_, so they too belong on the main thread.
 */
#include "Trovix/models/duplicates/DuplicatesScanViewModel.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/Trash.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <iostream>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace trovix::models::duplicates {

// The id takes part, and duplicateRows draws a random one per row, so rows from two hand-overs
// differ even for the same document.
bool operator==(const DuplicateItemViewModel& a, const DuplicateItemViewModel& b) {
    return a.id == b.id && a.groupId == b.groupId && a.modificationDate == b.modificationDate && a.type == b.type &&
           a.pimItem == b.pimItem;
}

// Each group must hold at least one document, since front() is read unchecked. The groups are
// copied because sorting reorders them. Three documents give four rows: header, duplicate,
// duplicate, seperator.
DuplicateRows duplicateRows(const std::vector<std::vector<PimItem>>& groups) {
    DuplicateRows rows;
    for (auto group : groups) {
        std::stable_sort(group.begin(), group.end(),
                         [](const PimItem& a, const PimItem& b) { return a.fileModifiedDate() < b.fileModifiedDate(); });
        const PimItem& first = group.front();
        for (const auto& item : group)
            rows.push_back({ula::Uuid::random(), first.contentHash(), first.fileModifiedDate(),
                            item.id() == first.id() ? DuplicateItemViewModelTypes::header
                                                    : DuplicateItemViewModelTypes::duplicate,
                            item});
        rows.push_back({ula::Uuid::random(), first.contentHash(), first.fileModifiedDate(),
                        DuplicateItemViewModelTypes::seperator, std::nullopt});
    }
    return rows;
}

// The engine is looked up at each call and not here, so a folder registered later is found by the
// next scan. The path is captured by value, the registry only by reference.
DuplicatesItemSource registryItemSource(const indexing::CoreManagerData& registry, const fs::path& rootFolderUrl) {
    return [&registry, rootFolderUrl]() -> std::vector<PimItem> {
        const auto manager = registry.manager(ula::nfcPath(rootFolderUrl));
        if (!manager) return {};
        return manager->pimItemsDict().pimItemsWithUrlPrefix("");
    };
}

DuplicatesScanViewModel::DuplicatesScanViewModel(fs::path rootFolderUrl, DuplicatesHost& host,
                                                 DuplicatesItemSource source, QObject* parent)
    : QObject(parent), root(std::move(rootFolderUrl)), host(host), source(std::move(source)),
      lifetime(std::make_shared<DuplicatesScanViewModel*>(this)) {}

// Resetting lifetime first disables work still queued on the main executor. The thread is then
// asked to stop, and it is joined when processingTask, the last member, is destroyed, while the
// fields it uses still exist.
DuplicatesScanViewModel::~DuplicatesScanViewModel() {
    lifetime.reset();
    processingTask.request_stop();
}

// cancelScan comes first because it joins the old thread and raises generation_; the new thread
// then captures the raised number by value.
void DuplicatesScanViewModel::startScan() {
    cancelScan();
    setBusy(true);
    if (!busyTitle_.isEmpty()) {
        busyTitle_.clear();
        Q_EMIT busyTitleChanged();
    }
    clearItems();
    processingTask = std::jthread([this, generation = generation_, weak = std::weak_ptr(lifetime)](std::stop_token stop) {
        scan(stop, generation, weak);
    });
}

// Raising the generation disowns rows that are already queued, which stopping the thread could not
// call back. The join can block until source() returns, as the stop request is checked only
// between documents.
void DuplicatesScanViewModel::cancelScan() {
    ++generation_;
    processingTask.request_stop();
    if (processingTask.joinable()) processingTask.join();
    setBusy(false);
}

void DuplicatesScanViewModel::waitForScan() {
    if (processingTask.joinable()) processingTask.join();
}

void DuplicatesScanViewModel::clearItems() {
    if (items_.empty()) return;
    items_.clear();
    Q_EMIT itemsChanged();
}

// The scan thread. One table for the whole pass; a hand-over carries the
// groups of two or more documents that changed since the previous one.
void DuplicatesScanViewModel::scan(std::stop_token stop, std::uint64_t generation,
                                   const std::weak_ptr<DuplicatesScanViewModel*>& weak) {
    const std::vector<PimItem> documents = source();
    std::unordered_map<std::uint32_t, std::vector<PimItem>> table;
    std::vector<std::uint32_t> order; // hashes by first appearance, so groups keep the folder's order
    std::set<std::uint32_t> changed;
    const platform::Clock& clock = platform::Scheduler::shared().clock();
    auto lastPublication = clock.now();

    // Sends a changed group whole, since applyRows replaces its earlier rows. A hash with one
    // document is dropped from changed here, but its second document inserts it again.
    const auto publish = [&] {
        std::vector<std::vector<PimItem>> groups;
        for (const auto hash : order)
            if (changed.contains(hash) && table[hash].size() > 1) groups.push_back(table[hash]);
        changed.clear();
        lastPublication = clock.now();
        // The weak pointer is locked on the main thread, where the model is also destroyed, so the
        // model cannot vanish during the call.
        ula::runOnMainQueue(0, false, [weak, generation, rows = duplicateRows(groups)] {
            if (const auto self = weak.lock()) (*self)->applyRows(generation, rows);
        });
    };

    for (const auto& item : documents) {
        if (stop.stop_requested()) return;
        // Zero means there is no hash to compare; without this check all such documents would form
        // one false group.
        if (item.contentHash() == 0) continue;
        auto& group = table[item.contentHash()];
        if (group.empty()) order.push_back(item.contentHash());
        group.push_back(item);
        changed.insert(item.contentHash());
        if (clock.now() - lastPublication >= platform::seconds(publishIntervalSeconds)) publish();
    }
    // Runs even when nothing changed: an empty hand-over is what ends busy and sets the "no
    // duplicates" title. A stopped scan returns before this, and cancelScan clears busy itself.
    publish();
}

// A group that grew from two to three documents loses its three old rows and gets four new ones at
// the end of the list.
void DuplicatesScanViewModel::applyRows(std::uint64_t generation, DuplicateRows rows) {
    if (generation != generation_) return;
    std::set<std::uint32_t> groups;
    for (const auto& row : rows) groups.insert(row.groupId);
    std::erase_if(items_, [&](const auto& row) { return groups.contains(row.groupId); });
    items_.insert(items_.end(), rows.begin(), rows.end());
    Q_EMIT itemsChanged();
    setBusy(false);
    updateCount();
}

void DuplicatesScanViewModel::trash(const std::optional<fs::path>& url) {
    if (!url) return;
    host.selectDetailsItem(std::nullopt);
    const std::string path = ula::nfcPath(*url).string();
    const auto isDocument = [&](const DuplicateItemViewModel& row) {
        return row.pimItem && ula::composedIfUtf8(row.pimItem->urlString()) == path;
    };
    const auto found = std::find_if(items_.begin(), items_.end(), isDocument);
    if (found == items_.end()) return;

    // Copied out because erasing rows below invalidates found.
    const std::uint32_t groupId = found->groupId;
    // Must be worked out before the rows are erased. Rows with the same path are excluded, so a
    // file listed twice does not count as its own other copy.
    const bool anotherCopyRemains = std::any_of(items_.begin(), items_.end(), [&](const auto& row) {
        return row.groupId == groupId && row.pimItem && !isDocument(row) && fs::exists(row.pimItem->url());
    });
    std::erase_if(items_, isDocument);
    const auto documentsLeft = std::count_if(items_.begin(), items_.end(), [&](const auto& row) {
        return row.groupId == groupId && row.type != DuplicateItemViewModelTypes::seperator;
    });
    // Of three documents, trashing one leaves two and the group stays; trashing another leaves
    // one, and that row goes together with the seperator.
    if (documentsLeft < 2) std::erase_if(items_, [&](const auto& row) { return row.groupId == groupId; });
    Q_EMIT itemsChanged();
    updateCount();

    if (!anotherCopyRemains || !fs::exists(*url)) return;
    try {
        platform::moveToTrash(*url);
    } catch (const std::exception& error) {
        // The rows have already left the list, so a failure is only logged and the file is listed
        // again by the next scan at the earliest.
        std::cout << "Duplicates: could not move " << path << " to the Trash: " << error.what() << std::endl;
    }
}

void DuplicatesScanViewModel::setSelectedItemId(const OptionalUuid& id) {
    if (id == selectedItemId_) return;
    selectedItemId_ = id;
    Q_EMIT selectedItemIdChanged();
    ula::runOnMainQueue(0, false, [weak = std::weak_ptr(lifetime), id] {
        if (const auto self = weak.lock()) (*self)->selectionChanged(id);
    });
}

// The row is looked up in the list as it is now, one turn after the change. No id, an id no longer
// listed and a seperator row all clear the detail pane.
void DuplicatesScanViewModel::selectionChanged(const OptionalUuid& id) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& row) { return id && row.id == *id; });
    host.selectDetailsItem(found != items_.end() ? found->pimItem : std::nullopt);
    host.focusListView();
}

void DuplicatesScanViewModel::setBusy(bool value) {
    if (busy_ == value) return;
    busy_ = value;
    Q_EMIT busyChanged();
}

// Groups of three and two documents make seven rows but count as 5. To be called after items_ has
// changed.
void DuplicatesScanViewModel::updateCount() {
    const auto count = std::count_if(items_.begin(), items_.end(), [](const auto& row) {
        return row.type != DuplicateItemViewModelTypes::seperator;
    });
    if (count != itemsCount_) {
        itemsCount_ = count;
        Q_EMIT itemsCountChanged();
    }
    const QString title = count == 0 ? QString(noDuplicatesKey) : QString();
    if (title != busyTitle_) {
        busyTitle_ = title;
        Q_EMIT busyTitleChanged();
    }
}

} // namespace trovix::models::duplicates
