/*
 * Fills the folder list from one of three sources (a folder, the mail index or the recent scans)
 * and keeps it current while it is shown. Loads run in the background and post their rows to the
 * main thread, where listLoadToken_ drops those of a replaced request. Change reports from the
 * folder's data manager are collected under a lock and applied in batches; those arriving during a
 * folder load are applied again to the loaded rows. items_ and pathHashes_ must change together,
 * index by index, because rows are looked up by hash. Selection, focus and the folder history
 * follow from these changes.
 */
#include "Trovix/models/search/ListViewModel.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/search/FolderContent.hpp"
#include "Trovix/search/MailHits.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace trovix::models::search {

namespace {

// Seconds before the recent scans are shown; a burst of requests shows once.
constexpr double recentScansDelay = 0.25;
// Seconds the list is without keyboard focus while its rows are replaced.
constexpr double focusReturnDelay = 0.1;
// Seconds of quiet in the mail indexer before the mail rows are rebuilt.
constexpr double mailRebuildQuiet = 2.0;

// Brings a path to one Unicode form before it is compared: "é" can be stored as one code point or
// as "e" plus an accent, and the two would differ as plain strings.
std::string composedPath(const fs::path& url) {
    return ula::nfcPath(url).string();
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::string stateText(PimItemProcessingStates state) {
    return std::to_string(rawValue(state));
}

} // namespace

/// The two subscriptions to one root folder's data manager; they end with
/// this object.
struct ListViewModel::FolderSubscriptions {
    // Held weakly so that the subscriptions don't keep a data manager alive; if it has gone, there
    // is nothing left to unsubscribe from.
    std::weak_ptr<indexing::BalancedDataManager> manager;
    storage::RefreshItemsSubject::SubscriptionId modified = 0;
    storage::RefreshItemsSubject::SubscriptionId removed = 0;

    ~FolderSubscriptions() {
        if (const auto alive = manager.lock()) {
            alive->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(modified);
            alive->throttledRemovedFilesUpdater().refreshItemsSubject().unsubscribe(removed);
        }
    }
};

// The sort order falls back to a2z when the stored text names no known order. It has to be set
// before the first load, which sorts by it. That load selects no row and does not subscribe to
// changes.
ListViewModel::ListViewModel(indexing::CoreManagerData& registry, FolderListHost& host,
                             platform::SettingsStore& settings, QObject* parent)
    : QObject(parent), registry(registry), host(host), settings(settings),
      folderSortOrder_(sortOrdersFromRawValue(settings.stringValue(SettingsKeys::folderSortOrderKey, "a2z"))
                           .value_or(SortOrders::a2z)) {
    loadListContent(host.contentListItem(), false);
}

ListViewModel::~ListViewModel() = default;

// Waits for the background work only; the rows it posted may still be queued for the main thread.
void ListViewModel::waitForLoads() {
    loads.waitUntilIdle();
    mailRebuilds.waitUntilIdle();
}

// --- Subjects ---------------------------------------------------------------------

void ListViewModel::onMainQueueUnlessSearching(std::function<void()> work) {
    // The mode is read when the job runs. Requests are dropped in duplicate scan mode as well as
    // in search mode.
    lifetime.post([this, work = std::move(work)] {
        const auto state = host.userinterfaceState();
        if (state != UserinterfaceStates::search && state != UserinterfaceStates::duplicateScan) work();
    });
}

void ListViewModel::resetListViewModelDelegateRequested() {
    // Forgets only the root's path. The next observeFolderChanges() for the same root then no
    // longer returns early but subscribes afresh; the subscriptions held now last until that call.
    lifetime.post([this] { setCurrentDelegateUrl(std::nullopt); });
}

void ListViewModel::selectFirstListItemRequested() {
    onMainQueueUnlessSearching([this] { selectFirstItem(); });
}

void ListViewModel::loadFolderContentRequested(const OptionalPimItem& item, bool selectFirstItem) {
    onMainQueueUnlessSearching([this, item, selectFirstItem] {
        // Subscribing comes before the load, so a file that changes while the folder is being read
        // is still reported and can be applied to the loaded rows.
        if (item) observeFolderChanges(item->rootFolderUrl());
        loadListContent(item, selectFirstItem);
    });
}

void ListViewModel::selectListItemRequested(const OptionalPimItem& item) {
    // Runs in every window mode and applies the effects of a selection without storing `item` as
    // the selected row.
    lifetime.post([this, item] { selectedItemDidChange(item); });
}

// --- Content -----------------------------------------------------------------------

void ListViewModel::loadListContent(const OptionalPimItem& item, bool selectFirstItem) {
    assert(platform::isMainThread());
    loads.cancel();
    // Makes everything posted for earlier requests out of date: after a step from 7 to 8, a job
    // that captured 7 returns without touching the list.
    ++listLoadToken_;
    // A replaced folder load returns at the token check and never resets these, so it is done
    // here. Held reports belong to the old load and must not be applied to the next one.
    folderLoadInFlight = false;
    reportsDuringLoad.clear();
    if (item && item->type() == PimItemTypes::sidebarScannerItem) return showRecentScans();
    if (item && item->type() == PimItemTypes::emailMessage) return loadMailRows(selectFirstItem);
    loadFolder(item, selectFirstItem);
}

// makeMailRows() takes no stop token, so a cancelled load still runs to its end and posts. The
// token and the cancelled flag decide on the main thread what becomes of its rows.
void ListViewModel::loadMailRows(bool selectFirstItem) {
    host.setListViewBusy(true);
    loads.start([this, main = lifetime.handle(), token = listLoadToken_, selectFirstItem](std::stop_token stop) {
        auto rows = trovix::search::makeMailRows();
        main.post([this, rows = std::move(rows), token, selectFirstItem, cancelled = stop.stop_requested()] {
            // Tested before the busy flag is touched; otherwise an old load would switch it off
            // while its successor is still reading.
            if (token != listLoadToken_) return; // a newer request publishes
            host.setListViewBusy(false);
            if (cancelled) return;
            setItems(rows);
            // An empty mail list clears the selection when the first row was asked for.
            if (selectFirstItem) setSelectedItem(rows.empty() ? OptionalPimItem() : OptionalPimItem(rows.front()));
        });
    });
}

bool ListViewModel::showsMailSource() const {
    const auto content = host.contentListItem();
    return host.userinterfaceState() == UserinterfaceStates::folder && content &&
           content->type() == PimItemTypes::emailMessage;
}

void ListViewModel::followMailIndexer(trovix::mail::AppleMailIndexer& indexer) {
    assert(platform::isMainThread());
    // The indexer reports every mail it writes, from its own threads: at most
    // one hop to the main queue is on its way, and one timer waits for the quiet.
    auto hopQueued = std::make_shared<std::atomic<bool>>(false);
    mailIndexerChanges = indexer.observe([this, main = lifetime.handle(), hopQueued] {
        if (hopQueued->exchange(true)) return;
        // The flag falls at the start of the job, so a change reported from here on posts a new
        // job and is not missed.
        main.post([this, hopQueued] {
            *hopQueued = false;
            lastMailChange = platform::Scheduler::shared().clock().now();
            if (!mailQuietTimerPending) {
                mailQuietTimerPending = true;
                waitForMailQuiet(mailRebuildQuiet);
            }
        });
    });
}

void ListViewModel::waitForMailQuiet(double seconds) {
    lifetime.post(
        [this] {
            const auto quiet = platform::toSeconds(platform::Scheduler::shared().clock().now() - lastMailChange);
            if (quiet < mailRebuildQuiet) return waitForMailQuiet(mailRebuildQuiet - quiet);
            // Reset before the rebuild, so that a later change starts a timer of its own.
            mailQuietTimerPending = false;
            mailIndexDidChange();
        },
        seconds);
}

void ListViewModel::mailIndexDidChange() {
    assert(platform::isMainThread());
    if (!showsMailSource()) return;
    // Rebuilds have their own task group, so they neither cancel a list load nor are stopped with
    // one. They carry no token; applyMailRows() checks the source instead.
    mailRebuilds.start([this, main = lifetime.handle()](std::stop_token) {
        auto rows = trovix::search::makeMailRows();
        main.post([this, rows = std::move(rows)]() mutable { applyMailRows(std::move(rows)); });
    });
}

// Replaces the mail rows and moves the selection to the new version of the same mail, found by its
// path. If no row has that path any more, the selection stays as it was.
void ListViewModel::applyMailRows(PimItemList rows) {
    assert(platform::isMainThread());
    if (!showsMailSource()) return; // the user has left the mail source
    const auto selected = selectedItem_ ? std::optional(selectedItem_->urlString()) : std::nullopt;
    setItems(std::move(rows));
    if (!selected) return;
    // Searches items_, because `rows` has been moved from.
    const auto same = std::find_if(items_.begin(), items_.end(),
                                   [&](const PimItem& row) { return row.urlString() == *selected; });
    if (same != items_.end()) setSelectedItem(*same);
}

void ListViewModel::showRecentScans() {
    host.setListViewBusy(true);
    lifetime.post(
        [this, token = listLoadToken_] {
            if (token != listLoadToken_) return; // a newer request publishes
            host.setListViewBusy(false);
            setItems(host.recentScanRows());
            // A scan cleared from the list leaves neither the selection nor the detail pane.
            if (selectedItem_ && std::none_of(items_.begin(), items_.end(), [&](const PimItem& row) {
                    return row.urlString() == selectedItem_->urlString();
                }))
                setSelectedItem(std::nullopt);
        },
        recentScansDelay);
}

// True only for a folder that is itself a root in the sidebar; a sub-folder of a root does not
// count.
bool ListViewModel::isSearchableFolder(const fs::path& folderUrl) const {
    const std::string folder = composedPath(folderUrl);
    const auto roots = host.sidebarRootFolderUrls();
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return composedPath(root) == folder; });
}

void ListViewModel::loadFolder(const OptionalPimItem& item, bool selectFirstItem) {
    loads.cancel();
    // Remembers whether the list had focus when the load began; applyFolderRows() reads it once
    // the rows are there.
    focusRestore = host.focusedField() == FocusedField::listView;
    if (!item) {
        lifetime.post([this] {
            setItems({});
            host.setListViewBusy(false);
        });
        return;
    }
    lifetime.post([this] { host.setListViewBusy(true); });
    folderLoadInFlight = true;
    // Worked out here because the host may be called on the main thread only. The task takes the
    // result, the sort order and the token as copies and does not read the members, which can
    // change meanwhile.
    const bool searchable = isSearchableFolder(item->url());
    loads.start([this, main = lifetime.handle(), folder = *item, selectFirstItem, searchable, order = folderSortOrder_,
                 token = listLoadToken_](std::stop_token stop) {
        auto rows = trovix::search::loadFolderContent(registry, folder, searchable, order, stop);
        if (!rows) return; // cancelled: the load that replaced it publishes
        main.post([this, rows = std::move(*rows), selectFirstItem, folder, order, token]() mutable {
            if (token != listLoadToken_) return;
            // The order may have changed while the folder was read.
            if (order != folderSortOrder_) rows = trovix::search::sortedFolderItems(rows, folderSortOrder_);
            applyFolderRows(std::move(rows), selectFirstItem, folder);
            // Cleared before the replay, so reports that arrive from now on are applied once and
            // no longer held.
            folderLoadInFlight = false;
            // The folder may have been read before some of these changes happened. They were
            // applied to the old rows already and are repeated on the new ones. The exchange
            // leaves the member empty for the next load.
            const auto held = std::exchange(reportsDuringLoad, {});
            const RowBatch batch(*this);
            for (const auto& report : held) applyReport(report);
        });
    });
}

void ListViewModel::applyFolderRows(PimItemList rows, bool selectFirstItem, const PimItem& folderItem) {
    assert(platform::isMainThread());
    host.setListViewBusy(false);
    // An unchanged reload keeps the rows and sends no signal, so views have nothing to redraw; the
    // counter records how often that happens.
    if (trovix::search::rowsAreUnchanged(items_, rows))
        host.incrementDiagnosticsCounter("list.reload.unchanged_skip");
    else
        setItems(std::move(rows));
    // Only a load that was asked to select counts as opening a folder; a plain reload leaves the
    // history and the selection alone.
    if (selectFirstItem) folderDidOpen(folderItem.url());
    if (focusRestore) handOverFocus();
}

// Recent scans and mail keep the order they are delivered in. With no content item the list counts
// as sortable.
bool ListViewModel::isFolderListSortable() const {
    if (host.userinterfaceState() != UserinterfaceStates::folder) return false;
    const auto content = host.contentListItem();
    return !content ||
           (content->type() != PimItemTypes::sidebarScannerItem && content->type() != PimItemTypes::emailMessage);
}

void ListViewModel::setFolderSortOrder(SortOrders order) {
    if (order == folderSortOrder_) return;
    const SortOrders oldValue = folderSortOrder_;
    folderSortOrder_ = order;
    Q_EMIT folderSortOrderChanged();
    folderSortOrderDidChange(oldValue);
}

void ListViewModel::folderSortOrderDidChange(SortOrders oldValue) {
    if (folderSortOrder_ == oldValue) return;
    // If the setting can't be written, the new order still applies to the list; only the log
    // tells.
    try {
        settings.set(SettingsKeys::folderSortOrderKey, std::string(rawValue(folderSortOrder_)));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[ListView] folder sort order not stored: ") + error.what());
    }
    // A folder load still running was started with the old order; it compares the orders on
    // arrival and sorts its rows again.
    if (isFolderListSortable()) setItems(trovix::search::sortedFolderItems(items_, folderSortOrder_));
}

// --- Live rows -------------------------------------------------------------------------

void ListViewModel::observeFolderChanges(const fs::path& rootFolderUrl) {
    assert(platform::isMainThread());
    if (currentDelegateUrl_ == rootFolderUrl) return; // these subscriptions serve this root already
    // Ends the subscriptions to the previous root before any new ones are made, so its reports
    // stop coming in.
    cancellablesDelegate.reset();
    setCurrentDelegateUrl(rootFolderUrl);
    const auto manager = registry.manager(rootFolderUrl);
    if (!manager) return; // not registered: the list changes only by reloads

    auto subscriptions = std::make_unique<FolderSubscriptions>();
    subscriptions->manager = manager;
    subscriptions->modified = manager->throttledModififiedFilesUpdater().refreshItemsSubject().subscribe(
        [this, main = lifetime.handle(), reports = pendingReports](const storage::PimItemSet& items) {
            queueReport(*reports, main, Report{false, items});
        });
    subscriptions->removed = manager->throttledRemovedFilesUpdater().refreshItemsSubject().subscribe(
        [this, main = lifetime.handle(), reports = pendingReports](const storage::PimItemSet& items) {
            queueReport(*reports, main, Report{true, items});
        });
    cancellablesDelegate = std::move(subscriptions);
}

// Collects reports so that a burst costs one job: the first posts it, and nine more that arrive
// before it runs are only appended, so the job finds ten. The flag and the list change under the
// same lock, so no report is left without a job.
void ListViewModel::queueReport(PendingReports& reports, const MainQueueLifetime::Handle& main, Report report) {
    std::lock_guard lock(reports.mutex);
    reports.waiting.push_back(std::move(report));
    if (reports.posted) return; // the job posted before takes this report along
    reports.posted = true;
    main.post([this] { applyPendingReports(); });
}

void ListViewModel::applyPendingReports() {
    assert(platform::isMainThread());
    std::vector<Report> reports;
    {
        std::lock_guard lock(pendingReports->mutex);
        // Only the swap happens under the lock; the reporting threads don't have to wait while
        // rows are changed.
        reports.swap(pendingReports->waiting);
        pendingReports->posted = false;
    }
    const RowBatch batch(*this);
    for (const auto& report : reports) applyReport(report);
    // The rows changed just now are about to be replaced by the running load, so the reports are
    // kept for a second pass over the new rows.
    if (folderLoadInFlight) reportsDuringLoad.insert(reportsDuringLoad.end(), reports.begin(), reports.end());
}

// Removals count only while a sidebar entry with a document is selected; modifications are handled
// without that condition.
void ListViewModel::applyReport(const Report& report) {
    if (!report.removed)
        handleModifiedItems(report.items);
    else if (host.selectedSidebarItemHasDocument())
        handleRemovedItems(report.items);
}

// Groups row changes into one closing signal. Batches nest: applyPendingReports() opens one and
// handleModifiedItems() another, so the count goes 1, 2, 1, 0 and only the step to 0 signals. The
// signals for single rows are sent at once regardless.
ListViewModel::RowBatch::RowBatch(ListViewModel& model) : model(model) { ++model.openBatches; }

ListViewModel::RowBatch::~RowBatch() {
    if (--model.openBatches > 0) return;
    // The flag is reset before the signal goes out, so a receiver that changes rows again starts
    // from a cleared flag.
    if (std::exchange(model.rowsChangedInBatch, false)) Q_EMIT model.itemsChanged();
    if (std::exchange(model.statesChangedInBatch, false)) {
        // Tells views that row states changed, which a comparison of the rows by identity would
        // not show.
        ++model.itemsRefreshToken_;
        Q_EMIT model.itemsRefreshTokenChanged();
    }
}

// Calls `found` for each pair of a row and a wanted path, in ascending row order. Hashes narrow
// the candidates and the string comparison decides, since different paths can share a hash; the
// multimap keeps both. With 3 paths and 10000 rows this is one pass over 10000 numbers. `found`
// must not add or remove rows.
void ListViewModel::forEachRowOf(const std::vector<std::string_view>& paths,
                                 const std::function<void(std::size_t row, std::size_t path)>& found) const {
    std::unordered_multimap<std::size_t, std::size_t> wanted; // path hash → index into paths
    wanted.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) wanted.emplace(std::hash<std::string_view>{}(paths[i]), i);
    for (std::size_t row = 0; row < pathHashes_.size(); ++row) {
        const auto [first, last] = wanted.equal_range(pathHashes_[row]);
        for (auto it = first; it != last; ++it)
            if (items_[row].urlString() == paths[it->second]) found(row, it->second);
    }
}

void ListViewModel::handleModifiedItems(const storage::PimItemSet& items) {
    assert(platform::isMainThread());
    if (items.empty()) return;
    ula::logMessage("[handleModifiedItems] called with " + std::to_string(items.size()) + " items");
    const RowBatch batch(*this);
    const auto content = host.contentListItem();
    // The reported files of the shown folder are looked up together, in one
    // pass over the rows' path hashes; rows that must move are taken out
    // together and put back in order with the new files, so a burst costs
    // one pass over the list.
    std::vector<const PimItem*> shown;
    // These views point into the reported items and are valid only as long as `items` is, that is,
    // for this call.
    std::vector<std::string_view> paths;
    std::unordered_set<std::string_view> seen; // a path changes one row, once
    for (const auto& item : items) {
        const std::string parentPath = composedPath(item.url().parent_path());
        if (content && content->urlString() == parentPath) {
            if (!seen.insert(item.urlString()).second) continue;
            shown.push_back(&item);
            paths.push_back(item.urlString());
            continue;
        }
        // A document shown in another list (a search hit) that stays selected.
        if (selectedItem_ && selectedItem_->urlString() == item.urlString() &&
            (selectedItem_->processingState() != item.processingState() ||
             selectedItem_->combinedHash() != item.combinedHash())) {
            ula::logMessage("[handleModifiedItems] cross-folder selectedItem update: " + item.fileName() +
                            " state=" + stateText(item.processingState()));
            setSelectedItem(item);
            // Needed besides setSelectedItem(), which sends nothing on when the new version
            // compares equal by identity.
            refreshDetails(item);
        }
    }
    constexpr auto none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> rowOfShown(shown.size(), none);
    forEachRowOf(paths, [&](std::size_t row, std::size_t path) {
        // Rows come in ascending order, so the first row of a path is kept if the path occurs more
        // than once.
        if (rowOfShown[path] == none) rowOfShown[path] = row;
    });
    std::vector<std::size_t> leaving;
    std::vector<const PimItem*> arriving;
    std::vector<std::pair<const PimItem*, bool>> moving; // with whether its state changed
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const PimItem& item = *shown[i];
        const std::size_t index = rowOfShown[i];
        if (index == none) {
            arriving.push_back(&item);
            continue;
        }
        // Read before replaceRow() overwrites the old version in the list.
        const bool stateChanged = items_[index].processingState() != item.processingState() ||
                                  items_[index].combinedHash() != item.combinedHash();
        statesChangedInBatch = statesChangedInBatch || stateChanged;
        if (trovix::search::keepsPlace(items_, item, index, folderSortOrder_)) {
            // Replacing shifts no other row, so the indices found above stay valid. Removals and
            // insertions therefore wait until this loop is done.
            replaceRow(index, item);
            followSelection(item, stateChanged);
        } else {
            leaving.push_back(index);
            moving.emplace_back(&item, stateChanged);
        }
    }
    // A row that moves counts once, through `leaving`: 2 moving rows and 3 new ones make 5.
    if (leaving.size() + arriving.size() > rowsChangedOneByOne) {
        // A burst (a folder filling) is put in place in one pass over the
        // rows: one by one, each row would move all the rows after it.
        std::vector<PimItem> coming;
        coming.reserve(moving.size() + arriving.size());
        for (const auto& [item, stateChanged] : moving) coming.push_back(*item);
        for (const PimItem* item : arriving) coming.push_back(*item);
        rearrangeRows(leaving, std::move(coming));
        // Follows the selection only once the rows are in place, so receivers of the selection
        // signal see the finished list.
        for (const auto& [item, stateChanged] : moving) followSelection(*item, stateChanged);
        return;
    }
    // From the bottom up: taking out row 7 first leaves row 3 where it was, while the other order
    // would turn 7 into 6.
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const std::size_t index : leaving) removeRow(index);
    for (const auto& [item, stateChanged] : moving) {
        // Each index is computed against the list as the previous insertion left it, after all
        // moving rows are out, so an outdated row can't distort the place.
        insertItem(*item, insertionIndex(*item, 0, true));
        followSelection(*item, stateChanged);
    }
    for (const PimItem* item : arriving) insertItem(*item, insertionIndex(*item, 0, true));
}

void ListViewModel::refreshDetails(const PimItem& item) {
    host.replaceDetailsItem(item);
    // The pane takes every new version, but its content is loaded only once processing is
    // complete.
    if (item.processingState() == PimItemProcessingStates::complete) host.loadDetails(item);
}

void ListViewModel::followSelection(const PimItem& item, bool stateChanged) {
    if (!selectedItem_ || selectedItem_->urlString() != item.urlString()) return;
    ula::logMessage("[handleModifiedItems] selectedItem match: " + item.fileName() +
                    " old=" + stateText(selectedItem_->processingState()) +
                    " new=" + stateText(item.processingState()) + " stateChanged=" + boolText(stateChanged));
    setSelectedItem(item);
    // Without a change of state or hash the pane is left alone: loading starts from the first page
    // and would take the reader away from the current one.
    if (stateChanged) {
        ula::logMessage("[handleModifiedItems] DetailsViewModel.item updated to state=" +
                        stateText(item.processingState()));
        refreshDetails(item);
    }
}

// Inserts a row and its hash at the same index; an index past the end appends, so 12 in a list of
// 10 becomes 10. Like the other row changes below, it only sets a flag for itemsChanged, so the
// caller must hold a RowBatch for that signal to follow.
void ListViewModel::insertItem(const PimItem& item, std::size_t index) {
    index = std::min(index, items_.size());
    trovix::search::insertRow(items_, index, item);
    trovix::search::insertRow(pathHashes_, index, std::hash<std::string_view>{}(item.urlString()));
    ++rowsRevision_;
    rowsChangedInBatch = true;
    Q_EMIT itemInserted(static_cast<int>(index));
}

void ListViewModel::replaceRow(std::size_t index, const PimItem& item) {
    items_[index] = item; // the same path: its hash stays
    ++rowsRevision_;
    rowsChangedInBatch = true;
    Q_EMIT itemReplaced(static_cast<int>(index));
}

void ListViewModel::removeRow(std::size_t index) {
    trovix::search::eraseRow(items_, index);
    trovix::search::eraseRow(pathHashes_, index);
    ++rowsRevision_;
    rowsChangedInBatch = true;
    Q_EMIT itemRemoved(static_cast<int>(index));
}

// Changes many rows in two passes, first taking out and then putting in, and applies each pass to
// the hashes as well. `leaving` may come in any order and is sorted here.
void ListViewModel::rearrangeRows(const std::vector<std::size_t>& leaving, std::vector<PimItem> coming) {
    trovix::search::RowRearrangement change;
    change.removed = leaving;
    std::sort(change.removed.begin(), change.removed.end());
    const trovix::search::RowRearrangement takeOut{change.removed, {}};
    rearrange(items_, takeOut, {});
    rearrange(pathHashes_, takeOut, {});
    // Computed after the removal, so the places refer to the shortened list and not to the one
    // `removed` refers to.
    change.inserted = trovix::search::sortedInsertionPlaces(items_, coming, folderSortOrder_);
    std::vector<std::size_t> comingHashes;
    comingHashes.reserve(coming.size());
    // The hashes have to be made before `coming` is moved into the list.
    for (const auto& item : coming) comingHashes.push_back(std::hash<std::string_view>{}(item.urlString()));
    const trovix::search::RowRearrangement putIn{{}, change.inserted};
    rearrange(items_, putIn, std::move(coming));
    rearrange(pathHashes_, putIn, std::move(comingHashes));
    ++rowsRevision_;
    rowsChangedInBatch = true;
    Q_EMIT rowsRearranged(change);
}

std::size_t ListViewModel::insertionIndex(const PimItem& item, std::size_t currentIndex, bool forceSort) const {
    return trovix::search::insertionIndex(items_, item, currentIndex, forceSort, folderSortOrder_);
}

// Takes out the first row of each reported path and counts all rows with such a path. If one path
// is on two rows, 2 are expected and 1 is removed, so a reload is requested to settle the rest.
void ListViewModel::handleRemovedItems(const storage::PimItemSet& items) {
    assert(platform::isMainThread());
    const RowBatch batch(*this);
    std::vector<std::string_view> paths;
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items)
        if (seen.insert(item.urlString()).second) paths.push_back(item.urlString());
    // The first row of each removed path goes, bottom up so that the indices
    // looked up stay valid.
    constexpr auto none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> firstRow(paths.size(), none);
    std::int64_t expected = 0;
    forEachRowOf(paths, [&](std::size_t row, std::size_t path) {
        ++expected;
        if (firstRow[path] == none) firstRow[path] = row;
    });
    std::vector<std::size_t> leaving;
    for (const std::size_t row : firstRow)
        if (row != none) leaving.push_back(row);
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const std::size_t index : leaving) {
        // Done while the row is still there to compare with; clearing the selection also empties
        // the detail pane.
        if (selectedItem_ && selectedItem_->urlString() == items_[index].urlString()) setSelectedItem(std::nullopt);
        removeRow(index);
    }
    const auto removedFromList = static_cast<std::int64_t>(leaving.size());
    ula::logMessage("[handleRemovedItems] incoming=" + std::to_string(items.size()) +
                    " expected=" + std::to_string(expected) + " removedFromList=" + std::to_string(removedFromList));
    if (expected > 0 && removedFromList < expected) {
        ula::logMessage("[handleRemovedItems] surgical removal incomplete (" + std::to_string(removedFromList) + "/" +
                        std::to_string(expected) + ") — triggering reloadCurrentFolderContent");
        host.requestListReload();
    }
}

// --- Selection, focus and history ------------------------------------------------------

void ListViewModel::setSelectedItem(const OptionalPimItem& item) {
    const bool changed = selectedItem_ != item;
    // Stored even if equal, so the selection holds the latest version; signals and effects follow
    // only for a different item.
    selectedItem_ = item;
    if (!changed) return;
    Q_EMIT selectedItemChanged();
    selectedItemDidChange(item);
}

void ListViewModel::focusList() {
    if (host.focusedField() != FocusedField::listView) host.setFocusedField(FocusedField::listView);
}

void ListViewModel::selectedItemDidChange(const OptionalPimItem& item) {
    assert(platform::isMainThread());
    host.recordNavigationTiming("ListVM.selectedItemDidChange");
    // Only the sidebar keeps its focus; from the search field it moves to the list.
    if (host.focusedField() != FocusedField::sidebarView) focusList();
    host.selectDetailsItem(item);
    if (item) host.markScanAsRead(item->urlString());
    host.recordNavigationTiming("ListVM.selectedItemDidChange done");
}

void ListViewModel::selectFirstItem() {
    assert(platform::isMainThread());
    if (host.userinterfaceState() == UserinterfaceStates::search) return;
    // Replaces an existing selection, and an empty list clears it.
    setSelectedItem(items_.empty() ? OptionalPimItem() : OptionalPimItem(items_.front()));
}

void ListViewModel::folderDidOpen(const fs::path& folderUrl) {
    assert(platform::isMainThread());
    // Copies the path because it may run after this function has returned. The first row is
    // selected only if the history has not already selected the folder just left.
    const auto navigate = [this, folderUrl] {
        if (!recordFolderNavigation(folderUrl)) selectFirstItem();
    };
    if (host.focusedField() != FocusedField::listView) {
        host.setFocusedField(FocusedField::listView);
        return navigate();
    }
    // The list gives up focus while its rows change and takes it back after.
    host.setFocusedField(FocusedField::noFocus);
    lifetime.post(
        [this, navigate] {
            // Focus returns before the selection is made, so selectedItemDidChange() normally
            // finds the list focused already.
            focusListUnlessMoved();
            navigate();
        },
        focusReturnDelay);
}

// Keeps the chain of opened folders and returns true when it has made the selection itself. With
// history /a, /a/b: opening /a/b/c appends it; opening /a selects the row of /a/b and shortens the
// history to /a; opening /x empties it. After that the next folder opened starts a new chain.
bool ListViewModel::recordFolderNavigation(const fs::path& folderUrl) {
    assert(platform::isMainThread());
    if (folderHistory_.empty()) {
        setFolderHistory({folderUrl});
        return false;
    }
    const std::string lastPath = composedPath(folderHistory_.back());
    if (lastPath == composedPath(folderUrl.parent_path())) { // descended into a sub-folder of the last entry
        auto history = folderHistory_;
        history.push_back(folderUrl);
        setFolderHistory(std::move(history));
        return false;
    }
    if (composedPath(folderHistory_.back().parent_path()) == composedPath(folderUrl)) { // up to its parent
        const auto row = std::find_if(items_.begin(), items_.end(),
                                      [&](const PimItem& item) { return item.urlString() == lastPath; });
        // If the folder just left has no row, nothing is selected, and the true returned below
        // still keeps the first row from being chosen.
        setSelectedItem(row == items_.end() ? OptionalPimItem() : OptionalPimItem(*row));
        setScrollToId(row == items_.end() ? std::string() : row->fileName());
        auto history = folderHistory_;
        history.pop_back();
        setFolderHistory(std::move(history));
        return true;
    }
    setFolderHistory({}); // a jump elsewhere
    return false;
}

void ListViewModel::handOverFocus() {
    // Focus put elsewhere while the rows loaded (a click in the sidebar, a
    // request of the remote control) stays there.
    const FocusedField focus = host.focusedField();
    // No focus is accepted too, because folderDidOpen() may have taken it from the list a moment
    // before.
    if (focus != FocusedField::listView && focus != FocusedField::noFocus) return;
    if (focus != FocusedField::noFocus) host.setFocusedField(FocusedField::noFocus);
    lifetime.post([this] { focusListUnlessMoved(); }, focusReturnDelay);
}

void ListViewModel::focusListUnlessMoved() {
    // The list gave up focus for the moment its rows change; focus put
    // somewhere in between stays there.
    if (host.focusedField() == FocusedField::noFocus) focusList();
}

// --- Observed fields ---------------------------------------------------------------------

void ListViewModel::setItems(PimItemList items) {
    // Compared before the move. The rows are stored and the hashes rebuilt even when nothing
    // differs by identity; only the signal depends on the comparison.
    const bool changed = items != items_;
    items_ = std::move(items);
    pathHashes_.clear();
    pathHashes_.reserve(items_.size());
    for (const auto& item : items_) pathHashes_.push_back(std::hash<std::string_view>{}(item.urlString()));
    ++rowsRevision_; // rows equal by identity may still hold other states
    if (changed) Q_EMIT itemsChanged();
}

void ListViewModel::setScrollToId(std::string id) {
    const bool changed = id != scrollToId_;
    scrollToId_ = std::move(id);
    if (changed) Q_EMIT scrollToIdChanged();
}

void ListViewModel::setCurrentDelegateUrl(const OptionalPath& url) {
    const bool changed = url != currentDelegateUrl_;
    currentDelegateUrl_ = url;
    if (changed) Q_EMIT currentDelegateUrlChanged();
}

void ListViewModel::setFolderHistory(PathList history) {
    const bool changed = history != folderHistory_;
    folderHistory_ = std::move(history);
    if (changed) Q_EMIT folderHistoryChanged();
}

} // namespace trovix::models::search
