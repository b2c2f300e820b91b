#pragma once
// ListSearchViewModel — the observable model behind the search result list.
//
// For every new set of search parameters the global state publishes (in
// search mode) it cancels the running search and starts one on a thread of
// its own (SearchRun.hpp); the result comes back to the main thread, where
// the model keeps the full list (allItems), the filtered list (items) and the
// total, and updates the global state's count and busy flag.
//
//   (1) The same parameters twice run one search; absent parameters, a query
//       too short to search and a cancel clear the list (total complete).
//   (2) Generations: every search and every clear takes a new generation; a
//       result of an older generation is never applied.
//   (3) Selection: a new selection that differs (by id and urlString) goes to
//       the detail pane and, unless the sidebar or the search field has
//       focus, moves focus to the list. A request for the first hit while the
//       list is empty, or while a search runs (the list still shows the result
//       it replaces), selects the first hit of the next result.
//   (4) The list is never longer than the result limit of the setting at the
//       time it is applied.
//   (5) Why a query finds nothing (validationMessage, QueryValidation.hpp):
//       a query the message refuses is not searched, and its message is
//       published with the empty result; any other message is published
//       only when the search found nothing. Every other result and every
//       clear publish none.
//   (6) A result that lacks the hits of folders still opening after the
//       start (SearchRunResult::openingFolders) names them (openingFolders);
//       the same search runs again once one of them has opened, the
//       selection kept, so the list never stays short of their hits.
// Observed properties notify only when their value changes.
//
// Main thread only (platform::isMainThread()), including destruction; the
// search threads never touch the model and hand their results over through
// the main executor.

#include "Trovix/models/search/MainQueueLifetime.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/models/search/SearchListHost.hpp"
#include "Trovix/search/HitMerge.hpp"
#include "Trovix/search/MatchCounts.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/search/SearchTasks.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class SettingsStore;
}
namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::models::search {

using OptionalSearchParameters = std::optional<SearchParameters>;

class ListSearchViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::search::PimItemList allItems READ allItems NOTIFY allItemsChanged)
    Q_PROPERTY(trovix::models::search::PimItemList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(trovix::search::ResultTotal searchResultTotal READ searchResultTotal NOTIFY searchResultTotalChanged)
    Q_PROPERTY(
        trovix::models::search::OptionalPimItem selectedItem READ selectedItem WRITE setSelectedItem NOTIFY selectedItemChanged)
    Q_PROPERTY(trovix::models::search::OptionalSearchParameters searchParametersOld READ searchParametersOld NOTIFY
                   searchParametersOldChanged)
    Q_PROPERTY(QString queryMessage READ queryMessage NOTIFY queryMessageChanged)
    Q_PROPERTY(QStringList openingFolders READ openingFolders NOTIFY openingFoldersChanged)

public:
    /// `registry`, `host` and `settings` must outlive the model.
    ListSearchViewModel(const indexing::CoreManagerData& registry, SearchListHost& host,
                        platform::SettingsStore& settings, QObject* parent = nullptr);
    ~ListSearchViewModel() override;

    /// The filter the results go through (none: every hit is shown); it must
    /// outlive the model.
    void setFilter(SearchFilterViewModel* filter);
    /// The mail part of every search (none: no mail hits).
    void setMailSearch(trovix::search::MailSearch mailSearch);

    // --- The global state's subjects; each is handled on the main queue, and
    //     only while the interface is in search mode when it is handled.
    void searchParametersPublished(const OptionalSearchParameters& parameters);
    void selectFirstSearchListItemRequested();
    void cancelSearchRequested();
    void selectSearchListItemRequested(const OptionalPimItem& item);

    // --- Main thread ---------------------------------------------------------
    /// Starts a search, or clears the list (rule 1).
    void search(const OptionalSearchParameters& parameters);
    /// Stops the search, forgets its parameters, resets and hides the filter
    /// and clears the list. The selection stays.
    void handleCancelSearch();
    /// Recomputes `items` from `allItems` with the current filter.
    void applyFilter();
    /// Applies a result; ignored when `generation` is given and is not the
    /// current one (rule 2).
    void applyResults(PimItemList items, const trovix::search::ResultTotal& total, std::optional<std::int64_t> generation);
    /// Selection rules of one selection (rule 3).
    void selectionChanged(const OptionalPimItem& item);
    /// Selects the first hit, or the first of the next result (rule 3).
    void selectFirstItem();
    /// A folder has opened: the search runs again when the applied result
    /// lacks a folder that has opened since (rule 6).
    void folderOpened();

    /// Queues applyResults on the main executor. Any thread.
    void publishResults(PimItemList items, const trovix::search::ResultTotal& total, std::optional<std::int64_t> generation);

    const PimItemList& allItems() const { return allItems_; }
    const PimItemList& items() const { return items_; }
    const trovix::search::ResultTotal& searchResultTotal() const { return searchResultTotal_; }
    const OptionalPimItem& selectedItem() const { return selectedItem_; }
    void setSelectedItem(const OptionalPimItem& item);
    const OptionalSearchParameters& searchParametersOld() const { return searchParametersOld_; }
    /// Why the applied result is empty (rule 5); empty when it needs no word.
    const QString& queryMessage() const { return queryMessage_; }
    /// The selected folders whose hits the applied result lacks because they
    /// were still opening (rule 6); empty for a complete result.
    const QStringList& openingFolders() const { return openingFolders_; }
    /// Match count per combined hash of the last search in relevance order.
    const trovix::search::MatchCounts& relevanceCountDict() const { return relevanceCountDict_; }
    bool isSearchRunning() const { return isSearchRunning_; }
    std::int64_t searchGeneration() const { return searchGeneration_; }
    bool selectFirstWhenResultsArrive() const { return selectFirstWhenResultsArrive_; }
    /// The persisted setting "limitSearchResultsTypeKey" (default 2).
    std::int64_t limitSearchResultsType() const;
    void setLimitSearchResultsType(std::int64_t value);

    /// Waits until every search thread has ended (their results may still be
    /// queued on the main executor). Not on the main thread.
    void waitForSearchThreads();

Q_SIGNALS:
    void allItemsChanged();
    void itemsChanged();
    void searchResultTotalChanged();
    void selectedItemChanged();
    void searchParametersOldChanged();
    void queryMessageChanged();
    void openingFoldersChanged();

private:
    struct Publication;
    void clearResult();
    void startSearchTask(const SearchParameters& parameters, std::int64_t generation);
    void apply(Publication publication);
    void onMainQueueInSearchMode(std::function<void()> work);
    void focusList();
    void setAllItems(PimItemList items);
    void setItems(PimItemList items);
    void setSearchResultTotal(const trovix::search::ResultTotal& total);
    void setSearchParametersOld(const OptionalSearchParameters& parameters);
    void setQueryMessage(const QString& message);
    void setOpeningFolders(const QStringList& folders);

    const indexing::CoreManagerData& registry;
    SearchListHost& host;
    platform::SettingsStore& settings;
    SearchFilterViewModel* filterViewModel = nullptr;
    trovix::search::MailSearch mailSearch;
    trovix::search::SearchTasks searchTasks;

    trovix::search::MatchCounts relevanceCountDict_;
    PimItemList allItems_;
    PimItemList items_;
    trovix::search::ResultTotal searchResultTotal_ = trovix::search::ResultTotal::complete();
    bool isSearchRunning_ = false;
    std::int64_t searchGeneration_ = 0;
    OptionalPimItem selectedItem_;
    bool selectFirstWhenResultsArrive_ = false;
    OptionalSearchParameters searchParametersOld_;
    QString queryMessage_;
    QStringList openingFolders_;
    MainQueueLifetime lifetime; // last: work posted to the main queue is dropped first
};

} // namespace trovix::models::search
