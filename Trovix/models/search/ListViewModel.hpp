#pragma once
// ListViewModel — the model of the result list while the user browses
// instead of searching: the content of a folder of a searchable folder, or
// the recent scans. It decides which rows the list shows, in which order,
// keeps them current and keeps the user's place (selection, focus, history).
//
// Content. The global state names the folder item whose content is shown and
// sends content requests (loadFolderContentRequested); every request starts
// a new load generation and cancels the load before it. A folder is read on
// a thread of its own (FolderContent.hpp) and published on the main thread:
//   (1) rows equal in the compared fields to the shown ones are not
//       published (the diagnostics counter "list.reload.unchanged_skip"
//       counts those reloads); a superseded load publishes nothing;
//   (2) the recent scans are published 0.25 s after their request, only
//       for the newest request;
//   (3) the folder sort order is persisted under "folderSortOrderKey" (an
//       unknown or missing value reads a2z); a change re-sorts a folder
//       list, never the scans.
// Requests, the first-row request and the mail source's content are ignored
// in search and duplicate-scan mode.
//
// Mail. For the mail source the list shows the newest mails of the mail index
// (at most mailRowLimit), read on a thread of its own like a folder. While it
// shows them, every change of the followed mail indexer rebuilds the rows
// once the indexer has been quiet for 2 s; the selected mail stays selected
// (by urlString) when it is among the new rows.
//
// Live rows. Before each content request that names an item the model
// subscribes to the modified and removed items of that item's root folder
// (replacing the subscriptions of another root) and applies each report to
// the rows in place: a changed row is replaced where it stands, or moved to
// its sorted place when the order asks for it (a name order keeps its place),
// a new file of the shown folder is inserted at its sorted place, a removed
// file's row is taken out; the selection and the detail pane follow. A removal
// that finds fewer rows than it expected asks the global state for a reload.
// Reports that arrive while earlier ones wait for the main queue join them:
// the queue holds at most one job of the list, however fast reports come, and
// a job announces its rows one by one (itemInserted, itemRemoved,
// itemReplaced) and the new list once (itemsChanged, itemsRefreshToken). A
// job that inserts, removes or moves more than rowsChangedOneByOne rows (a
// folder filling) puts them in place in one pass over the rows and announces
// that once, with what moved (rowsRearranged), instead of row by row; rows
// replaced in place are still announced one by one. A report finds its rows
// by the hashes of their paths, kept beside the rows: a pass over those
// numbers, not over the rows' texts, so a report into a long list costs
// little more than the rows it changes. Every change of the rows counts up
// rowsRevision, so a view that followed each one knows it shows them all.
//
// Place. Selecting a different row (by id and urlString) moves focus to the
// list unless the sidebar has it, hands the row to the detail pane and marks
// a recent scan read; a newer version of the selected row replaces it
// silently. Folders entered by descending are stacked in folderHistory, so
// a step up selects the folder one came from; any other jump clears it.
// Observed properties notify only when their value changes; the single-row
// changes always notify.
//
// Main thread only (platform::isMainThread()), including destruction; the
// load threads never touch the model and hand their rows over through the
// main executor. Every delay runs on the shared scheduler.

#include "Platform/Clock.hpp"
#include "Trovix/search/RowRearrangement.hpp"
#include "Trovix/search/SearchTasks.hpp"
#include "UlaTools/AppHelpers.hpp"
#include "Trovix/models/search/FolderListHost.hpp"
#include "Trovix/models/search/MainQueueLifetime.hpp"
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}
namespace trovix::indexing {
class CoreManagerData;
}
namespace trovix::mail {
class AppleMailIndexer;
}

namespace trovix::models::search {

using OptionalPath = std::optional<std::filesystem::path>;
using PathList = std::vector<std::filesystem::path>;

/// Up to this many rows inserted, removed or moved by one job are announced
/// one by one; more are put in place at once (see above).
inline constexpr std::size_t rowsChangedOneByOne = 8;

class ListViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::search::PimItemList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(std::string scrollToId READ scrollToId NOTIFY scrollToIdChanged)
    Q_PROPERTY(std::int64_t itemsRefreshToken READ itemsRefreshToken NOTIFY itemsRefreshTokenChanged)
    Q_PROPERTY(
        trovix::SortOrders folderSortOrder READ folderSortOrder WRITE setFolderSortOrder NOTIFY folderSortOrderChanged)
    Q_PROPERTY(
        trovix::models::search::OptionalPimItem selectedItem READ selectedItem WRITE setSelectedItem NOTIFY selectedItemChanged)
    Q_PROPERTY(trovix::models::search::OptionalPath currentDelegateUrl READ currentDelegateUrl NOTIFY currentDelegateUrlChanged)
    Q_PROPERTY(trovix::models::search::PathList folderHistory READ folderHistory NOTIFY folderHistoryChanged)

public:
    /// `registry`, `host` and `settings` must outlive the model. Loads the
    /// content the global state names now (without selecting).
    ListViewModel(indexing::CoreManagerData& registry, FolderListHost& host, platform::SettingsStore& settings,
                  QObject* parent = nullptr);
    ~ListViewModel() override;

    // --- The global state's subjects; each is handled on the main queue.
    /// Forgets which root folder's changes are followed (the subscriptions
    /// stay until the next content request replaces them).
    void resetListViewModelDelegateRequested();
    /// Selects the first row (not in search or duplicate-scan mode).
    void selectFirstListItemRequested();
    /// A content request (not in search or duplicate-scan mode): follows the
    /// item's root folder, then loads its content.
    void loadFolderContentRequested(const OptionalPimItem& item, bool selectFirstItem);
    /// The selection follow-up, without writing selectedItem.
    void selectListItemRequested(const OptionalPimItem& item);

    // --- Content (main thread) ---------------------------------------------
    /// Shows the content of `item`: the recent scans, a folder, or (no item)
    /// nothing. `selectFirstItem` opens a folder: history and first row.
    void loadListContent(const OptionalPimItem& item, bool selectFirstItem);
    /// Publishes loaded folder rows (rule 1) and runs the navigation steps.
    void applyFolderRows(PimItemList rows, bool selectFirstItem, const PimItem& folderItem);
    /// A folder list is shown in folder mode (so the sort order applies).
    bool isFolderListSortable() const;

    // --- Mail rows (main thread) -----------------------------------------------
    /// Rebuilds the mail rows after changes of `indexer` (which must outlive
    /// the model), 2 s after it fell quiet; replaces an earlier indexer.
    void followMailIndexer(trovix::mail::AppleMailIndexer& indexer);
    /// The indexer changed and has been quiet since: rebuild the mail rows
    /// when they are shown.
    void mailIndexDidChange();
    /// Publishes rebuilt mail rows when the mail source is still shown,
    /// keeping the selected mail.
    void applyMailRows(PimItemList rows);

    // --- Live rows (main thread) ---------------------------------------------
    /// Subscribes to the changes of `rootFolderUrl`'s data manager, replacing
    /// the subscriptions of another root; nothing when it is followed already.
    void observeFolderChanges(const std::filesystem::path& rootFolderUrl);
    void handleModifiedItems(const storage::PimItemSet& items);
    void handleRemovedItems(const storage::PimItemSet& items);

    // --- Selection, focus and history (main thread) --------------------------
    void selectedItemDidChange(const OptionalPimItem& item);
    /// The first row (none when empty) becomes the selection; not in search mode.
    void selectFirstItem();
    /// After a folder was opened: focus to the list, then the history step and,
    /// unless it went back up, the first row.
    void folderDidOpen(const std::filesystem::path& folderUrl);
    /// Records a navigation to `folderUrl`; true when it went up to the parent
    /// of the last entry (whose row is then selected and scrolled to).
    bool recordFolderNavigation(const std::filesystem::path& folderUrl);

    // --- Observed properties ---------------------------------------------------
    const PimItemList& items() const { return items_; }
    const std::string& scrollToId() const { return scrollToId_; }
    std::int64_t itemsRefreshToken() const { return itemsRefreshToken_; }
    SortOrders folderSortOrder() const { return folderSortOrder_; }
    void setFolderSortOrder(SortOrders order);
    const OptionalPimItem& selectedItem() const { return selectedItem_; }
    void setSelectedItem(const OptionalPimItem& item);
    const OptionalPath& currentDelegateUrl() const { return currentDelegateUrl_; }
    const PathList& folderHistory() const { return folderHistory_; }

    /// Generation of content loads.
    std::int64_t listLoadToken() const { return listLoadToken_; }
    /// Counts the changes of items(): every new list and every change
    /// announced by itemInserted, itemRemoved, itemReplaced or rowsRearranged.
    std::int64_t rowsRevision() const { return rowsRevision_; }
    /// Waits until every folder load has ended (its rows may still be queued
    /// on the main executor). Not on the main thread.
    void waitForLoads();

Q_SIGNALS:
    void itemsChanged();
    /// A single row was inserted at `index` (itemsChanged follows).
    void itemInserted(int index);
    /// The single row at `index` was removed (itemsChanged follows).
    void itemRemoved(int index);
    /// The row at `index` was replaced by a newer version of its item in
    /// place (itemsChanged follows).
    void itemReplaced(int index);
    /// Many rows were inserted, removed or moved at once, as `change` says
    /// (a moved row is taken out and put in again); the other rows keep
    /// their order (itemsChanged follows).
    void rowsRearranged(const trovix::search::RowRearrangement& change);
    void scrollToIdChanged();
    void itemsRefreshTokenChanged();
    void folderSortOrderChanged();
    void selectedItemChanged();
    void currentDelegateUrlChanged();
    void folderHistoryChanged();

private:
    struct FolderSubscriptions;

    void loadFolder(const OptionalPimItem& item, bool selectFirstItem);
    void loadMailRows(bool selectFirstItem);
    void waitForMailQuiet(double seconds);
    bool showsMailSource() const;
    void showRecentScans();
    void onMainQueueUnlessSearching(std::function<void()> work);
    void folderSortOrderDidChange(SortOrders oldValue);
    bool isSearchableFolder(const std::filesystem::path& folderUrl) const;

    /// A report of the followed folder's data manager: changed or removed items.
    struct Report {
        bool removed = false;
        storage::PimItemSet items;
    };
    /// Reports waiting for the main queue; shared with the subscriptions.
    struct PendingReports {
        std::mutex mutex;
        std::vector<Report> waiting; // guarded by mutex
        bool posted = false;         // guarded by mutex; a job that applies them is queued
    };
    /// Rows changed one by one inside a batch announce the new list once,
    /// when the outermost batch ends (itemsChanged, then the refresh token
    /// when a row's state or hash changed).
    class RowBatch {
    public:
        explicit RowBatch(ListViewModel& model);
        ~RowBatch();
        RowBatch(const RowBatch&) = delete;
        RowBatch& operator=(const RowBatch&) = delete;

    private:
        ListViewModel& model;
    };

    /// Queues `report`; posts the job that applies the waiting reports
    /// unless one is queued already. Any thread.
    void queueReport(PendingReports& reports, const MainQueueLifetime::Handle& main, Report report);
    void applyPendingReports();
    void applyReport(const Report& report);
    /// Calls `found(row, i)` for each row whose path is `paths[i]`, in row
    /// order: one pass over the rows' path hashes.
    void forEachRowOf(const std::vector<std::string_view>& paths,
                      const std::function<void(std::size_t row, std::size_t path)>& found) const;
    void followSelection(const PimItem& item, bool stateChanged);
    // The changes of the rows, each kept with the path hashes and counted.
    void insertItem(const PimItem& item, std::size_t index);
    void replaceRow(std::size_t index, const PimItem& item);
    void removeRow(std::size_t index);
    void rearrangeRows(const std::vector<std::size_t>& leaving, std::vector<PimItem> coming);
    std::size_t insertionIndex(const PimItem& item, std::size_t currentIndex, bool forceSort) const;
    void refreshDetails(const PimItem& item);

    void focusList();
    void handOverFocus();
    void focusListUnlessMoved();

    void setItems(PimItemList items);
    void setScrollToId(std::string id);
    void setCurrentDelegateUrl(const OptionalPath& url);
    void setFolderHistory(PathList history);

    indexing::CoreManagerData& registry;
    FolderListHost& host;
    platform::SettingsStore& settings;

    std::unique_ptr<FolderSubscriptions> cancellablesDelegate;
    std::shared_ptr<PendingReports> pendingReports = std::make_shared<PendingReports>();
    int openBatches = 0;
    bool rowsChangedInBatch = false;
    bool statesChangedInBatch = false;
    std::int64_t listLoadToken_ = 0;
    bool focusRestore = false;
    // A folder load reads its rows on a worker; a report applied meanwhile
    // may be newer than what the load read, so it is applied again to the
    // loaded rows (else a processed document would show its older state
    // until the next reload).
    bool folderLoadInFlight = false;
    std::vector<Report> reportsDuringLoad;

    PimItemList items_;
    std::vector<std::size_t> pathHashes_; // of items_[i].urlString(), row by row
    std::int64_t rowsRevision_ = 0;
    std::string scrollToId_;
    std::int64_t itemsRefreshToken_ = 0;
    SortOrders folderSortOrder_;
    OptionalPimItem selectedItem_;
    OptionalPath currentDelegateUrl_;
    PathList folderHistory_;

    trovix::search::SearchTasks loads;
    trovix::search::SearchTasks mailRebuilds;
    ula::EventSubject::Subscription mailIndexerChanges;
    platform::Instant lastMailChange;
    bool mailQuietTimerPending = false;
    MainQueueLifetime lifetime; // last: work posted to the main queue is dropped first
};

} // namespace trovix::models::search
