/*
 * Turns search parameters into the rows of the result list, the filtered view of them and the
 * selection. A request is posted to the main queue and dropped there unless the window is in
 * search mode. search() then starts a background task, which posts its outcome back to apply(),
 * the one place where a result or a clear changes the rows. searchGeneration_ ties the two ends
 * together: each new task or clear raises it, and apply() ignores a result that carries another
 * number. The model's fields are changed on the main thread only, so they need no lock.
 */
#include "Trovix/models/search/ListSearchViewModel.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/search/QueryValidation.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <cassert>
#include <iostream>

namespace trovix::models::search {

namespace {

// Seconds the busy flag stays on after a result was applied.
constexpr double busyAfterPublication = 0.05;

} // namespace

// One outcome on its way to apply(). The callers fill it by position in braces, so a new or moved
// field has to be matched in every such list.
struct ListSearchViewModel::Publication {
    PimItemList items;
    trovix::search::ResultTotal total;
    // Without a value the outcome is applied whatever search is current; clears use this.
    std::optional<std::int64_t> generation;
    // Without a value apply() keeps the counts it already has.
    std::optional<trovix::search::MatchCounts> relevanceCounts;
    /// Why the search can't find anything, when it can't (rule 5).
    std::optional<std::string> queryMessage;
    /// The folders whose hits are missing (rule 6).
    std::vector<std::string> openingFolders;
};

ListSearchViewModel::ListSearchViewModel(const indexing::CoreManagerData& registry, SearchListHost& host,
                                         platform::SettingsStore& settings, QObject* parent)
    : QObject(parent), registry(registry), host(host), settings(settings) {}

ListSearchViewModel::~ListSearchViewModel() = default;

void ListSearchViewModel::setFilter(SearchFilterViewModel* filter) {
    filterViewModel = filter;
}

void ListSearchViewModel::setMailSearch(trovix::search::MailSearch search) {
    mailSearch = std::move(search);
}

std::int64_t ListSearchViewModel::limitSearchResultsType() const {
    return settings.intValue(SettingsKeys::limitSearchResultsTypeKey, 2);
}

void ListSearchViewModel::setLimitSearchResultsType(std::int64_t value) {
    try {
        // A failed write ends in the log and does not reach the caller as an exception.
        settings.set(SettingsKeys::limitSearchResultsTypeKey, value);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[ListSearch] result limit not stored: ") + error.what());
    }
}

// The mode is tested when the job runs, not when it is posted: a request made in search mode is
// lost if the window changes to folder mode before its turn. It is not kept for later.
void ListSearchViewModel::onMainQueueInSearchMode(std::function<void()> work) {
    lifetime.post([this, work = std::move(work)] {
        if (host.userinterfaceState() == UserinterfaceStates::search) work();
    });
}

// --- Subjects -------------------------------------------------------------------

void ListSearchViewModel::searchParametersPublished(const OptionalSearchParameters& parameters) {
    // The parameters are captured by value because the caller's reference may be gone when the job
    // runs.
    onMainQueueInSearchMode([this, parameters] { search(parameters); });
}

void ListSearchViewModel::selectFirstSearchListItemRequested() {
    onMainQueueInSearchMode([this] { selectFirstItem(); });
}

void ListSearchViewModel::cancelSearchRequested() {
    onMainQueueInSearchMode([this] { handleCancelSearch(); });
}

void ListSearchViewModel::selectSearchListItemRequested(const OptionalPimItem& item) {
    onMainQueueInSearchMode([this, item] { selectionChanged(item); });
}

// --- Searching --------------------------------------------------------------------

void ListSearchViewModel::clearResult() {
    ++searchGeneration_; // a result of the search running until now must not follow the clear
    // No generation is passed, since a clear has no task whose number could be compared.
    publishResults({}, trovix::search::ResultTotal::complete(), std::nullopt);
}

// Decides between ignoring, clearing and searching. The parameters are stored before the length
// check, so repeating a query that was too short is ignored as well and does not clear the list
// twice.
void ListSearchViewModel::search(const OptionalSearchParameters& parameters) {
    assert(platform::isMainThread());
    if ((!parameters && !searchParametersOld_) ||
        (parameters && searchParametersOld_ && *parameters == *searchParametersOld_))
        return;
    setSearchParametersOld(parameters);
    searchTasks.cancel();
    // The old selection belongs to rows about to be replaced; dropping it also empties the detail
    // pane through selectionChanged().
    setSelectedItem(std::nullopt);
    if (!parameters) return clearResult();

    // The length is measured on the text the host holds now, with spaces removed: "a b" counts as
    // 2, which is too short if the host asks for 3. A query with both a start and an end date is
    // searched whatever its length.
    const auto current = host.searchParameters();
    std::string typed = current ? current->searchText : std::string();
    std::erase(typed, ' ');
    const bool longEnough = static_cast<std::int64_t>(ula::characterCount(typed)) >= host.startSearchCharacterCount();
    if (!longEnough && !(parameters->startDate && parameters->endDate)) return clearResult();

    host.setListViewBusy(true);
    isSearchRunning_ = true;
    // With searchGeneration_ at 4, the task carries 5 and the member is 5 too, so a late result
    // numbered 4 fails the comparison in apply().
    startSearchTask(*parameters, ++searchGeneration_);
}

// Runs one search on a background thread. The task works on its own copies of the parameters, the
// generation and the mail search, so later changes to the members don't reach it. It changes no
// field of the model; each outcome is posted through the lifetime handle.
void ListSearchViewModel::startSearchTask(const SearchParameters& parameters, std::int64_t generation) {
    searchTasks.start(
        [this, main = lifetime.handle(), parameters, generation, mail = mailSearch](std::stop_token stop) {
            try {
                auto validation = trovix::search::validationMessage(parameters);
                // A refused query skips runSearch() but still posts an empty result, because only
                // an applied result ends the running state and shows the message.
                if (validation && validation->rejectsQuery) {
                    main.post([this, generation, message = std::move(validation->message)]() mutable {
                        apply({{}, trovix::search::ResultTotal::complete(), generation, std::nullopt, std::move(message), {}});
                    });
                    return;
                }
                auto result = runSearch(registry, parameters, trovix::search::resultLimit(settings), mail, stop);
                if (!result) return; // superseded: the newer search or clear publishes
                std::optional<std::string> message;
                if (validation) message = std::move(validation->message);
                main.post([this, generation, result = std::move(*result), message = std::move(message)]() mutable {
                    apply({std::move(result.items), result.total, generation, std::move(result.relevanceCounts),
                           std::move(message), std::move(result.openingFolders)});
                });
            } catch (const trovix::search::MyCancellationError&) {
                // This path replaces no rows. The running flag is reset only if no newer search or
                // clear has taken over, since the flag then belongs to that one.
                main.post([this, generation] {
                    if (generation != searchGeneration_) return;
                    relevanceCountDict_.clear();
                    isSearchRunning_ = false;
                });
            }
        });
}

// Works without search(), which would drop the selection. Forgetting the parameters lets the same
// query be searched again afterwards and keeps folderOpened() from restarting the cancelled one.
void ListSearchViewModel::handleCancelSearch() {
    assert(platform::isMainThread());
    searchTasks.cancel();
    setSearchParametersOld(std::nullopt);
    if (filterViewModel) {
        filterViewModel->reset();
        filterViewModel->hideFilterPanel();
    }
    clearResult();
}

void ListSearchViewModel::publishResults(PimItemList items, const trovix::search::ResultTotal& total,
                                         std::optional<std::int64_t> generation) {
    lifetime.post([this, items = std::move(items), total, generation]() mutable {
        applyResults(std::move(items), total, generation);
    });
}

// A result given this way has no message and no opening folders, so applying it removes those of
// the result before.
void ListSearchViewModel::applyResults(PimItemList items, const trovix::search::ResultTotal& total,
                                       std::optional<std::int64_t> generation) {
    apply({std::move(items), total, generation, std::nullopt, std::nullopt, {}});
}

// The order of steps matters: the full list is stored before the filter reads it, and the running
// flag falls before the final folderOpened(), which returns at once while a search runs.
void ListSearchViewModel::apply(Publication publication) {
    assert(platform::isMainThread());
    if (publication.generation && *publication.generation != searchGeneration_) return;
    if (publication.relevanceCounts) relevanceCountDict_ = std::move(*publication.relevanceCounts);
    const bool explained = publication.items.empty() && publication.queryMessage;
    setQueryMessage(explained ? QString::fromStdString(*publication.queryMessage) : QString());
    setSearchResultTotal(publication.total);
    QStringList opening;
    for (const auto& folder : publication.openingFolders) opening.push_back(QString::fromStdString(folder));
    setOpeningFolders(opening);

    auto& items = publication.items;
    // The task read the limit when it started and the setting may have been lowered since, so the
    // limit is read again. With a limit of 100, a result of 130 rows loses its last 30; the total
    // is left as reported.
    const std::int64_t limit = trovix::search::resultLimit(settings);
    if (static_cast<std::int64_t>(items.size()) > limit) {
        std::cout << "Info performance loss search items " << items.size() << " / " << limit << " e28hhzt" << std::endl;
        items.erase(items.begin() + limit, items.end());
    }
    setAllItems(std::move(items));
    isSearchRunning_ = false;
    if (filterViewModel) filterViewModel->refreshMetadata(allItems_, relevanceCountDict_);
    applyFilter();

    if (selectFirstWhenResultsArrive_) {
        // The request is used up by this result even if the filter leaves no row to select.
        selectFirstWhenResultsArrive_ = false;
        if (!items_.empty()) {
            setSelectedItem(items_.front());
            // Selecting alone leaves focus in the sidebar or the search field, so the move to the
            // list is made explicitly.
            focusList();
            host.focusResultTable();
        }
    }
    lifetime.post([this] { host.setListViewBusy(false); }, busyAfterPublication);
    // A folder may have opened while this result was on its way.
    folderOpened();
}

void ListSearchViewModel::folderOpened() {
    assert(platform::isMainThread());
    // Needs an applied result that lacks folders and parameters to repeat. While a search runs
    // nothing is started; apply() calls this again when it ends.
    if (openingFolders_.isEmpty() || isSearchRunning_ || !searchParametersOld_) return;
    // One opened folder is enough. If A and B were missing and A has opened, the search runs
    // again, and B can start another run later.
    const bool opened = std::any_of(openingFolders_.begin(), openingFolders_.end(), [&](const QString& folder) {
        return !registry.lookUpFolder(indexing::CoreManagerData::folderKey(folder.toStdString())).opening;
    });
    if (!opened) return;
    host.setListViewBusy(true);
    isSearchRunning_ = true;
    // Starts the task directly, since search() would return on equal parameters.
    startSearchTask(*searchParametersOld_, ++searchGeneration_);
}

void ListSearchViewModel::applyFilter() {
    assert(platform::isMainThread());
    PimItemList shown = filterViewModel ? filterViewModel->filter(allItems_, relevanceCountDict_) : allItems_;
    const auto count = static_cast<std::int64_t>(shown.size());
    // The host gets the number of rows after filtering, and only when it differs.
    if (host.searchResultsCount() != count) host.setSearchResultsCount(count);
    setItems(std::move(shown));
}

// --- Selection ----------------------------------------------------------------------

void ListSearchViewModel::setSelectedItem(const OptionalPimItem& item) {
    const bool changed = selectedItem_ != item;
    // Stored even when it compares equal, so a newer version of the same item replaces the old one
    // without a signal.
    selectedItem_ = item;
    if (!changed) return;
    Q_EMIT selectedItemChanged();
    selectionChanged(item);
}

void ListSearchViewModel::focusList() {
    if (host.focusedField() != FocusedField::listView) host.setFocusedField(FocusedField::listView);
}

void ListSearchViewModel::selectionChanged(const OptionalPimItem& item) {
    assert(platform::isMainThread());
    const auto focus = host.focusedField();
    if (item && focus != FocusedField::sidebarView && focus != FocusedField::searchFieldView) focusList();
    // The pane gets the stored selection; `item` decides only about focus. The two are equal when
    // the call comes from setSelectedItem().
    host.selectDetailsItem(selectedItem_);
}

void ListSearchViewModel::selectFirstItem() {
    assert(platform::isMainThread());
    if (host.userinterfaceState() != UserinterfaceStates::search) return;
    // While a search runs the list still holds the result it replaces: its
    // first row would send the detail pane a document of the last search.
    if (items_.empty() || isSearchRunning_) {
        selectFirstWhenResultsArrive_ = true;
        return;
    }
    // An existing selection wins over a request for the first hit.
    if (selectedItem_) return;
    setSelectedItem(items_.front());
    focusList();
    host.focusResultTable();
}

// --- Observed fields ---------------------------------------------------------------

void ListSearchViewModel::setAllItems(PimItemList items) {
    // Compared before the move, which leaves the argument without usable content.
    const bool changed = items != allItems_;
    allItems_ = std::move(items);
    if (changed) Q_EMIT allItemsChanged();
}

void ListSearchViewModel::setItems(PimItemList items) {
    const bool changed = items != items_;
    items_ = std::move(items);
    if (changed) Q_EMIT itemsChanged();
}

void ListSearchViewModel::setSearchResultTotal(const trovix::search::ResultTotal& total) {
    const bool changed = total != searchResultTotal_;
    searchResultTotal_ = total;
    if (changed) Q_EMIT searchResultTotalChanged();
}

void ListSearchViewModel::setSearchParametersOld(const OptionalSearchParameters& parameters) {
    // If the first test is false, both sides are set or both are empty, so the dereference after
    // `parameters &&` always finds a value.
    const bool changed = parameters.has_value() != searchParametersOld_.has_value() ||
                         (parameters && !(*parameters == *searchParametersOld_));
    searchParametersOld_ = parameters;
    if (changed) Q_EMIT searchParametersOldChanged();
}

void ListSearchViewModel::setQueryMessage(const QString& message) {
    if (message == queryMessage_) return;
    queryMessage_ = message;
    Q_EMIT queryMessageChanged();
}

void ListSearchViewModel::setOpeningFolders(const QStringList& folders) {
    if (folders == openingFolders_) return;
    openingFolders_ = folders;
    Q_EMIT openingFoldersChanged();
}

void ListSearchViewModel::waitForSearchThreads() {
    searchTasks.waitUntilIdle();
}

} // namespace trovix::models::search
