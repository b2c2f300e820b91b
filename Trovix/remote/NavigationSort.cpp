// Result sort and search filters: reading and changing the sort orders of the
// search results and of the folder view, the search filter's criteria and
// the floating filter panel, through the models the window's own controls
// use, so the lists, the search header and the filter panel follow.
#include "Trovix/remote/NavigationHandler.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/remote/NavigationSortDates.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>

namespace trovix::shell::remote {

namespace {

using Json = nlohmann::ordered_json;
using search::FileTypeCategory;
using search::SearchFilterState;

// The orders each list accepts, in the order the replies name them. The
// folder view has no relevance: its rows are not hits.
constexpr std::array<SortOrders, 6> searchSortOrders{SortOrders::a2z,     SortOrders::z2a,
                                                     SortOrders::new2Old, SortOrders::old2New,
                                                     SortOrders::relevance, SortOrders::recentlyAdded};
// Used both to check a requested name and to list the valid ones, so a change here reaches the
// check, the error text and the reply together.
constexpr std::array<SortOrders, 5> folderSortOrders{SortOrders::a2z, SortOrders::z2a, SortOrders::new2Old,
                                                     SortOrders::old2New, SortOrders::recentlyAdded};

// One text for a body that does not decode and for one that names neither order.
constexpr std::string_view sortBodyMessage = "Expected JSON with 'sort_order' and/or 'folder_sort_order'";
constexpr std::string_view filtersBodyMessage = "Invalid JSON body";

/// The order named exactly `name` among `allowed`.
std::optional<SortOrders> sortOrderNamed(std::string_view name, std::span<const SortOrders> allowed) {
    // Compares the text as sent, so upper and lower case matter here, unlike for the file types of
    // a filter request.
    for (const SortOrders order : allowed)
        if (rawValue(order) == name) return order;
    return std::nullopt;
}

Json sortNames(std::span<const SortOrders> orders) {
    Json names = Json::array();
    for (const SortOrders order : orders) names.push_back(rawValue(order));
    return names;
}

std::string joinedSortNames(std::span<const SortOrders> orders) {
    std::string text;
    // The separator depends on whether text is there already, so the first name gets none and a
    // single name stands alone.
    for (const SortOrders order : orders) text += (text.empty() ? "" : ", ") + std::string(rawValue(order));
    return text;
}

// Plain values taken from the window on the main thread, so the reply can be built after that call
// without touching the window again.
struct SortReading {
    SortOrders search = SortOrders::new2Old;
    SortOrders folder = SortOrders::a2z;
};

// Reads the window's models, so it runs inside access->onMain, either as the whole call or at the
// end of a change.
SortReading readSort(RemoteWindow& window) {
    return {window.gs.currentSearchParameters().sortOrder, window.panes.folderList.folderSortOrder()};
}

api::ApiResponse sortReply(const SortReading& reading) {
    Json body;
    body["sort_order"] = rawValue(reading.search);
    body["valid_values"] = sortNames(searchSortOrders);
    body["folder_sort_order"] = rawValue(reading.folder);
    body["folder_valid_values"] = sortNames(folderSortOrders);
    return api::ApiResponse::json(200, body);
}

/// The members of a filter request; a missing or null member is not given.
struct FiltersPatch {
    std::optional<bool> showPanel;
    std::optional<bool> reset;
    std::optional<std::vector<std::string>> fileTypes;
    std::optional<std::vector<std::string>> finderTags;
    std::optional<std::int64_t> fileSizeMin;
    std::optional<std::int64_t> fileSizeMax;
    // Dates stay text at this stage, because an empty text has a meaning of its own: it removes
    // the bound.
    std::optional<std::string> dateRangeMin;
    std::optional<std::string> dateRangeMax;
    std::optional<std::int64_t> pageCountMin;
    std::optional<std::int64_t> pageCountMax;
    std::optional<std::vector<std::string>> rootFolders;
    std::optional<std::int64_t> minimumMatchCount;
};

// Keeps "not given" apart from "given but empty". A missing or null member returns nothing and
// leaves the selection alone, while [] returns an empty list, which later replaces the selection
// with an empty set.
std::optional<std::vector<std::string>> optionalTexts(const api::JsonBodyReader& body, std::string_view key) {
    const auto member = body.value().find(key);
    if (member == body.value().end() || member->is_null()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : body.array(key)) texts.push_back(element.as<std::string>());
    return texts;
}

/// Throws when the body is missing or does not decode.
FiltersPatch decodeFiltersPatch(const std::optional<std::string>& body) {
    // An exception from here or from a member below leaves the function before any window is
    // touched, and setFilters answers it with 400.
    const auto reader = api::JsonBodyReader::parse(body);
    FiltersPatch patch;
    patch.showPanel = reader.getOptional<bool>("show_panel");
    patch.reset = reader.getOptional<bool>("reset");
    patch.fileTypes = optionalTexts(reader, "file_types");
    patch.finderTags = optionalTexts(reader, "finder_tags");
    patch.fileSizeMin = reader.getOptional<std::int64_t>("file_size_min");
    patch.fileSizeMax = reader.getOptional<std::int64_t>("file_size_max");
    patch.dateRangeMin = reader.getOptional<std::string>("date_range_min");
    patch.dateRangeMax = reader.getOptional<std::string>("date_range_max");
    patch.pageCountMin = reader.getOptional<std::int64_t>("page_count_min");
    patch.pageCountMax = reader.getOptional<std::int64_t>("page_count_max");
    patch.rootFolders = optionalTexts(reader, "root_folders");
    patch.minimumMatchCount = reader.getOptional<std::int64_t>("minimum_match_count");
    return patch;
}

/// A checked filter request: what it changes, with nothing left to fail.
struct FilterChange {
    // Carried out by setFilters before applyTo, not by applyTo itself.
    bool reset = false;
    std::optional<bool> showPanel;
    std::optional<std::set<FileTypeCategory>> fileTypes;
    std::optional<std::set<std::string>> finderTags;
    std::optional<std::int64_t> fileSizeMin;
    std::optional<std::int64_t> fileSizeMax;
    /// Given: the new bound, or nothing to clear it.
    std::optional<std::optional<WallTime>> dateRangeMin;
    // The outer optional says whether the member was given, the inner one what the bound becomes.
    // Flattening the two would make "" look like a missing member.
    std::optional<std::optional<WallTime>> dateRangeMax;
    std::optional<std::int64_t> pageCountMin;
    std::optional<std::int64_t> pageCountMax;
    std::optional<std::set<std::string>> rootFolders;
    std::optional<std::int64_t> minimumMatchCount;

    // Overwrites only what the request gave, so the other criteria keep their values. A number
    // bound can be set here but not emptied, because null counts as not given. Dates can be
    // emptied through the inner optional.
    void applyTo(SearchFilterState& state) const {
        if (fileTypes) state.selectedFileTypes = *fileTypes;
        if (finderTags) state.selectedFinderTags = *finderTags;
        if (fileSizeMin) state.fileSizeMin = fileSizeMin;
        if (fileSizeMax) state.fileSizeMax = fileSizeMax;
        if (dateRangeMin) state.dateRangeMin = *dateRangeMin;
        if (dateRangeMax) state.dateRangeMax = *dateRangeMax;
        if (pageCountMin) state.pageCountMin = pageCountMin;
        if (pageCountMax) state.pageCountMax = pageCountMax;
        if (rootFolders) state.selectedRootFolders = *rootFolders;
        if (minimumMatchCount) state.minimumMatchCount = *minimumMatchCount;
    }
};

// The example differs by member: the lower bound shows the first second of a day, the upper one
// the last.
std::string dateMessage(std::string_view member, std::string_view example) {
    return std::string(member) + " must be an ISO 8601 date (2024-01-31) or date-time (" + std::string(example) +
           "), or \"\" to remove it";
}

/// A date member: nothing to clear the bound for empty text, else the date.
/// Throws the member's message when the text names no date.
std::optional<WallTime> checkedDate(const std::string& text, bool upperEnd, std::string_view member,
                                    std::string_view example) {
    // Text of blanks alone clears the bound just like "", and never reaches parseFilterDate.
    if (trimHorizontalSpace(text).empty()) return std::nullopt;
    // `upperEnd` tells the parser which end of the range the text stands for: false for
    // date_range_min, true for date_range_max.
    if (auto date = parseFilterDate(text, upperEnd)) return date;
    throw std::invalid_argument(dateMessage(member, example));
}

/// Checks every member before anything changes; throws std::invalid_argument
/// with the reply's message for the first fault (file types, then the dates).
FilterChange checkedChange(FiltersPatch patch) {
    FilterChange change;
    change.reset = patch.reset.value_or(false);
    change.showPanel = patch.showPanel;
    if (patch.fileTypes) {
        std::set<FileTypeCategory> categories;
        // Collects the unknown names instead of stopping at the first, so one reply lists them
        // all.
        std::vector<std::string> unknown;
        for (const auto& name : *patch.fileTypes) {
            // Only the comparison uses lower case. "Foo" is looked up as "foo" but listed as "Foo"
            // in the message. A category can be found only if its raw value is in lower case.
            const std::string lower = ula::lowercased(name);
            const auto& all = search::allFileTypeCategories();
            const auto found =
                std::find_if(all.begin(), all.end(), [&](FileTypeCategory c) { return rawValue(c) == lower; });
            // Known names go into a set, so a name sent twice, or in two spellings, counts once.
            if (found == all.end()) unknown.push_back(name);
            else categories.insert(*found);
        }
        if (!unknown.empty()) {
            std::string message = "Unknown file_types: ";
            for (std::size_t i = 0; i < unknown.size(); ++i) message += (i ? ", " : "") + unknown[i];
            message += ". Valid values: ";
            bool first = true;
            for (const auto category : search::allFileTypeCategories()) {
                message += (first ? "" : ", ") + std::string(rawValue(category));
                first = false;
            }
            // Thrown before the dates are looked at, so a request with both faults reports the
            // file types.
            throw std::invalid_argument(message);
        }
        change.fileTypes = std::move(categories);
    }
    // Assigning the result fills the outer optional even when checkedDate returns nothing. ""
    // therefore arrives as a given member with an empty bound, and applyTo clears the date.
    if (patch.dateRangeMin)
        change.dateRangeMin = checkedDate(*patch.dateRangeMin, false, "date_range_min", "2024-01-31T00:00:00Z");
    if (patch.dateRangeMax)
        change.dateRangeMax = checkedDate(*patch.dateRangeMax, true, "date_range_max", "2024-01-31T23:59:59Z");
    // The set drops duplicates and sorts. An empty list becomes an empty set, which takes the
    // place of the current tags.
    if (patch.finderTags) change.finderTags = std::set<std::string>(patch.finderTags->begin(), patch.finderTags->end());
    if (patch.rootFolders)
        change.rootFolders = std::set<std::string>(patch.rootFolders->begin(), patch.rootFolders->end());
    change.fileSizeMin = patch.fileSizeMin;
    change.fileSizeMax = patch.fileSizeMax;
    change.pageCountMin = patch.pageCountMin;
    change.pageCountMax = patch.pageCountMax;
    change.minimumMatchCount = patch.minimumMatchCount;
    return change;
}

// Holds a copy of the filter state, so the reply does not depend on later changes in the window.
struct FiltersReading {
    bool panelVisible = false;
    SearchFilterState state;
};

// Can be null, so callers test the pointer before using it.
ui::list::FilterPanelController* filterPanel(RemoteWindow& window) { return window.views.filterPanelController(); }

FiltersReading readFilters(RemoteWindow& window) {
    const auto* panel = filterPanel(window);
    // Without a panel controller the panel counts as hidden.
    return {panel && panel->isPanelVisible(), window.panes.searchFilter.filterState()};
}

/// The panel opens under the header's filter button, as after a click on it.
QWidget* filterButton(RemoteWindow& window) {
    // Returns null when there is no main window, no button of that name, or a button that is not
    // visible. In Qt a button inside a hidden parent is not visible either.
    auto* mainWindow = window.views.mainWindow();
    auto* button = mainWindow ? mainWindow->findChild<QWidget*>("PimFilterButton") : nullptr;
    return button && button->isVisible() ? button : nullptr;
}

void putOptional(Json& body, const char* member, const std::optional<std::int64_t>& value) {
    // An unset bound is left out of the reply rather than sent as null.
    if (value) body[member] = *value;
}

void putOptional(Json& body, const char* member, const std::optional<WallTime>& value) {
    if (value) body[member] = api::formatApiDate(*value);
}

api::ApiResponse filtersReply(const FiltersReading& reading) {
    const SearchFilterState& state = reading.state;
    std::vector<std::string> fileTypes;
    for (const auto category : state.selectedFileTypes) fileTypes.emplace_back(rawValue(category));
    // The set is ordered by enum value, so the names are sorted as text here.
    std::sort(fileTypes.begin(), fileTypes.end());
    // Taken once for both members, so is_active and active_filter_count cannot disagree.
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
    // Has a value in every state, so unlike the bounds it is always in the reply.
    body["minimum_match_count"] = state.minimumMatchCount;
    return api::ApiResponse::json(200, body);
}

} // namespace

api::ApiResponse NavigationHandler::sort() const {
    // An empty result means the window could not be read, which is answered apart from a normal
    // reading.
    const auto reading = access->onMain(readSort);
    if (!reading) return windowUnavailable();
    return sortReply(*reading);
}

api::ApiResponse NavigationHandler::setSort(const api::ApiRequest& request) const {
    std::optional<std::string> searchName;
    std::optional<std::string> folderName;
    try {
        const auto reader = api::JsonBodyReader::parse(request.body);
        searchName = reader.getOptional<std::string>("sort_order");
        // "sort" is a second name, asked for only when "sort_order" gave nothing. If both are
        // sent, "sort_order" wins.
        if (!searchName) searchName = reader.getOptional<std::string>("sort");
        folderName = reader.getOptional<std::string>("folder_sort_order");
    } catch (const std::exception&) {
        return api::ApiResponse::error(400, "bad_request", sortBodyMessage);
    }
    if (!searchName && !folderName) return api::ApiResponse::error(400, "bad_request", sortBodyMessage);

    std::optional<SortOrders> searchOrder;
    // The assignment inside the condition keeps the found order for later. A name that was not
    // given skips the lookup, and `searchOrder` stays empty, which means "leave as it is".
    if (searchName && !(searchOrder = sortOrderNamed(*searchName, searchSortOrders)))
        return api::ApiResponse::error(400, "bad_request",
                                       "sort_order must be one of: " + joinedSortNames(searchSortOrders));
    std::optional<SortOrders> folderOrder;
    // Both names are checked before the window is touched, so a wrong folder order does not leave
    // a new search order behind.
    if (folderName && !(folderOrder = sortOrderNamed(*folderName, folderSortOrders)))
        return api::ApiResponse::error(400, "bad_request",
                                       "folder_sort_order must be one of: " + joinedSortNames(folderSortOrders));

    const auto reading = access->onMain([&](RemoteWindow& window) {
        if (searchOrder) {
            // As the search header's sort popup does it: the parameters
            // first (the header and the popup follow), then the stored order.
            SearchParameters parameters = window.gs.currentSearchParameters();
            // Changes a copy of the current parameters, so the rest of the search stays as it was.
            parameters.sortOrder = *searchOrder;
            window.gs.setSearchParameters(parameters);
            try {
                window.panes.settings.set(SettingsKeys::sortOrderKey, std::string(rawValue(*searchOrder)));
            } catch (const platform::SettingsError& error) {
                // A failed store is only logged. The window already has the new order, and the
                // folder order and the reply still follow.
                ula::logMessage(std::string("[NavigationHandler] sort order not stored: ") + error.what());
            }
            // The shown results take the order by searching again, even when
            // it is unchanged. Outside search mode the next search takes it:
            // searching now would leave the folder the window shows.
            if (window.gs.userinterfaceState() == search::UserinterfaceStates::search) window.gs.runSearch();
        }
        if (folderOrder) window.panes.folderList.setFolderSortOrder(*folderOrder);
        // Read back from the models in the same main-thread call, so the reply shows what they
        // hold after the change rather than what was asked for.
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
    FiltersPatch patch;
    try {
        // Decoding and checking have separate handlers: a body that does not decode gets one fixed
        // text, while a wrong value gets the message that checkedChange wrote for it.
        patch = decodeFiltersPatch(request.body);
    } catch (const std::exception&) {
        return api::ApiResponse::error(400, "bad_request", filtersBodyMessage);
    }
    FilterChange change;
    try {
        // Checks the whole request before the window is involved, so a wrong date does not leave a
        // reset filter or a toggled panel behind.
        change = checkedChange(std::move(patch));
    } catch (const std::invalid_argument& fault) {
        return api::ApiResponse::error(400, "bad_request", fault.what());
    }

    const auto reading = access->onMain([&](RemoteWindow& window) {
        auto& filter = window.panes.searchFilter;
        // Must come before the state is read below. With reset and page_count_min 5 in one
        // request, the 5 lands on the reset state; the other way round, the reset would wipe it
        // out.
        if (change.reset) filter.reset();
        // The panel is only toggled, so its present state is compared first. Without that,
        // show_panel true would close a panel that is already open. A request without show_panel
        // leaves it alone.
        if (auto* panel = filterPanel(window); panel && change.showPanel && *change.showPanel != panel->isPanelVisible())
            panel->toggle(filterButton(window));
        // Starts from the current criteria, so members the request leaves out survive, and the
        // model takes all changes in one setFilterState.
        SearchFilterState state = filter.filterState();
        change.applyTo(state);
        filter.setFilterState(state);
        // Comes after the new state is set, so the result list is filtered by the new criteria and
        // not by the old ones.
        window.searchList.applyFilter();
        return readFilters(window);
    });
    if (!reading) return windowUnavailable();
    return filtersReply(*reading);
}

} // namespace trovix::shell::remote
