// Result sort and search filters: reading and changing the sort orders of the
// search results and of the folder view, the search filter's criteria and
// the floating filter panel, through the models the window's own controls
// use, so the lists, the search header and the filter panel follow.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/app/remote/NavigationBodies.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>

namespace trovix::app::remote {

namespace {

using Json = nlohmann::ordered_json;
using search::SearchFilterState;

// Starting from an explicit array matters: a default Json is null, so an empty span would
// otherwise answer null instead of []. The names keep the order of the span.
Json sortNames(std::span<const SortOrders> orders) {
    Json names = Json::array();
    for (const SortOrders order : orders) names.push_back(rawValue(order));
    return names;
}

// Both orders as plain values, copied on the main thread so that sortReply can build the JSON
// afterwards without the window. readSort fills both members, so the defaults here don't reach a
// reply.
struct SortReading {
    SortOrders search = SortOrders::new2Old;
    SortOrders folder = SortOrders::a2z;
};

// Reads the live models, so it has to run inside onMain, as sort and setSort both do.
SortReading readSort(RemoteWindow& window) {
    return {window.gs.currentSearchParameters().sortOrder, window.panes.folderList.folderSortOrder()};
}

// Json is the ordered variant, so the members appear in the reply in the order they are set here.
api::ApiResponse sortReply(const SortReading& reading) {
    Json body;
    body["sort_order"] = rawValue(reading.search);
    body["valid_values"] = sortNames(searchSortOrders);
    body["folder_sort_order"] = rawValue(reading.folder);
    body["folder_valid_values"] = sortNames(folderSortOrders);
    return api::ApiResponse::json(200, body);
}

/// Puts what `change` sets into `state`.
void applyTo(const FilterChange& change, SearchFilterState& state) {
    // A member the request left out is empty here and leaves the state as it was. A list that is
    // present replaces the whole selection rather than adding to it, so an empty list clears it.
    if (change.fileTypes) state.selectedFileTypes = *change.fileTypes;
    if (change.finderTags) state.selectedFinderTags = *change.finderTags;
    // A size bound can be set or replaced here but not removed, since an empty value is skipped.
    // With a stored 100 to 500 and a request for a minimum of 200 alone, the result is 200 to 500.
    // Dropping a bound takes a reset, which setFilters does before this runs.
    if (change.fileSizeMin) state.fileSizeMin = change.fileSizeMin;
    if (change.fileSizeMax) state.fileSizeMax = change.fileSizeMax;
    if (change.dateRangeMin) state.dateRangeMin = *change.dateRangeMin;
    if (change.dateRangeMax) state.dateRangeMax = *change.dateRangeMax;
    if (change.pageCountMin) state.pageCountMin = change.pageCountMin;
    if (change.pageCountMax) state.pageCountMax = change.pageCountMax;
    if (change.rootFolders) state.selectedRootFolders = *change.rootFolders;
    if (change.minimumMatchCount) state.minimumMatchCount = *change.minimumMatchCount;
}

// Copied in one main-thread step, so the panel's visibility and the filter criteria belong to the
// same moment and filtersReply needs no window.
struct FiltersReading {
    bool panelVisible = false;
    SearchFilterState state;
};

// The result may be null; both callers test it before use.
ui::list::FilterPanelController* filterPanel(RemoteWindow& window) { return window.views.filterPanelController(); }

FiltersReading readFilters(RemoteWindow& window) {
    const auto* panel = filterPanel(window);
    // A missing panel reads as not visible, so the criteria can still be reported.
    return {panel && panel->isPanelVisible(), window.panes.searchFilter.filterState()};
}

/// The panel opens under the header's filter button, as after a click on it.
QWidget* filterButton(RemoteWindow& window) {
    // Null when there is no main window, no such button, or the button is hidden. setFilters
    // passes that null on to toggle, which then gets no button to open under.
    auto* mainWindow = window.views.mainWindow();
    auto* button = mainWindow ? mainWindow->findChild<QWidget*>("PimFilterButton") : nullptr;
    return button && button->isVisible() ? button : nullptr;
}

// A bound that isn't set is left out of the reply altogether, not written as null, so a client has
// to test for the member.
void putOptional(Json& body, const char* member, const std::optional<std::int64_t>& value) {
    if (value) body[member] = *value;
}

// The overload for dates, with the same rule for an unset value; the date goes out as API text.
void putOptional(Json& body, const char* member, const std::optional<WallTime>& value) {
    if (value) body[member] = api::formatApiDate(*value);
}

api::ApiResponse filtersReply(const FiltersReading& reading) {
    const SearchFilterState& state = reading.state;
    std::vector<std::string> fileTypes;
    // The names are collected and sorted so that the reply doesn't depend on the order in which
    // the selection is iterated.
    for (const auto category : state.selectedFileTypes) fileTypes.emplace_back(rawValue(category));
    std::sort(fileTypes.begin(), fileTypes.end());
    // Counted once and used for both is_active and active_filter_count, so the two can't
    // contradict each other.
    const int active = state.activeFilterCount();

    Json body;
    body["is_panel_visible"] = reading.panelVisible;
    body["is_active"] = active > 0;
    body["active_filter_count"] = active;
    body["file_types"] = fileTypes;
    // The sets keep their texts sorted, which makes the reply stable.
    body["finder_tags"] = state.selectedFinderTags;
    putOptional(body, "file_size_min", state.fileSizeMin);
    putOptional(body, "file_size_max", state.fileSizeMax);
    putOptional(body, "date_range_min", state.dateRangeMin);
    putOptional(body, "date_range_max", state.dateRangeMax);
    putOptional(body, "page_count_min", state.pageCountMin);
    putOptional(body, "page_count_max", state.pageCountMax);
    body["root_folders"] = state.selectedRootFolders;
    body["minimum_match_count"] = state.minimumMatchCount;
    return api::ApiResponse::json(200, body);
}

} // namespace

api::ApiResponse NavigationHandler::sort() const {
    // An empty result means the step didn't run on a window, and the request is answered with
    // windowUnavailable.
    const auto reading = access->onMain(readSort);
    if (!reading) return windowUnavailable();
    return sortReply(*reading);
}

api::ApiResponse NavigationHandler::setSort(const api::ApiRequest& request) const {
    auto decoded = decodeSortBody(request.body);
    // A body that can't be used comes back as a finished response. Returning it here means that
    // nothing in the window has changed.
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const auto [searchOrder, folderOrder] = std::get<SortRequest>(decoded);

    const auto reading = access->onMain([&](RemoteWindow& window) {
        // Each order is optional: a request with only a folder order leaves the search parameters
        // alone and starts no search.
        if (searchOrder) {
            // As the search header's sort popup does it: the parameters
            // first (the header and the popup follow), then the stored order.
            SearchParameters parameters = window.gs.currentSearchParameters();
            // Only the order is changed in a copy of the current parameters, so the rest of the
            // search survives the write back.
            parameters.sortOrder = *searchOrder;
            window.gs.setSearchParameters(parameters);
            try {
                // A failed store is only logged: the order already applies in the window, and the
                // request still succeeds.
                window.panes.settings.set(SettingsKeys::sortOrderKey, std::string(rawValue(*searchOrder)));
            } catch (const platform::SettingsError& error) {
                ula::logMessage(std::string("[NavigationHandler] sort order not stored: ") + error.what());
            }
            // The shown results take the order by searching again, even when
            // it is unchanged. Outside search mode the next search takes it:
            // searching now would leave the folder the window shows.
            if (window.gs.userinterfaceState() == models::search::UserinterfaceStates::search) window.gs.runSearch();
        }
        if (folderOrder) window.panes.folderList.setFolderSortOrder(*folderOrder);
        // Read back in the same main-thread step, so the reply gives the orders the models hold
        // now, not the ones requested.
        return readSort(window);
    });
    if (!reading) return windowUnavailable();
    return sortReply(*reading);
}

api::ApiResponse NavigationHandler::filters() const {
    const auto reading = access->onMain(readFilters);
    if (!reading) return windowUnavailable();
    return filtersReply(*reading);
}

api::ApiResponse NavigationHandler::setFilters(const api::ApiRequest& request) const {
    auto decoded = decodeFiltersBody(request.body);
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const FilterChange change = std::move(std::get<FilterChange>(decoded));

    const auto reading = access->onMain([&](RemoteWindow& window) {
        auto& filter = window.panes.searchFilter;
        // The reset has to come before filterState is read below. The request's other members then
        // build on the cleared filter; the other way round they would be wiped.
        if (change.reset) filter.reset();
        // toggle only flips the panel, so it is called just when the wanted state differs from the
        // present one. Asking to show a visible panel does nothing.
        if (auto* panel = filterPanel(window); panel && change.showPanel && *change.showPanel != panel->isPanelVisible())
            panel->toggle(filterButton(window));
        // A full copy is changed and written back, so the model gets one new state instead of one
        // change per criterion.
        SearchFilterState state = filter.filterState();
        applyTo(change, state);
        filter.setFilterState(state);
        // Has to follow setFilterState, so that the list filters by the new criteria.
        window.searchList.applyFilter();
        return readFilters(window);
    });
    if (!reading) return windowUnavailable();
    return filtersReply(*reading);
}

} // namespace trovix::app::remote
