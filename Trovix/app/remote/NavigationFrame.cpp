// The shared frame of the remote control and its two smallest operations:
// the window state and moving the keyboard focus to the result list.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/models/search/ListHostNames.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <nlohmann/json.hpp>

namespace trovix::app::remote {

namespace {

using models::search::FocusedField;
using models::search::UserinterfaceStates;

/// What the state reply needs, copied on the main thread.
struct StateReading {
    FocusedField focusedField = FocusedField::noFocus;
    UserinterfaceStates uiState = UserinterfaceStates::folder;
    struct Selected {
        std::string id;
        std::string fileName;
        std::string filePath;
        // Stays -1 in the reply when the selected item is not among the current list's rows; the
        // other members still describe that item.
        int index = -1;
    };
    std::optional<Selected> selected;
    std::size_t itemCount = 0;
    search::ResultTotal total;
};

} // namespace

// Linear scan comparing ids, so duplicates give the lowest position: a selection with the id of
// rows 2 and 5 yields 2.
int CurrentList::selectedIndex() const {
    if (!selectedItem) return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id() == selectedItem->id()) return static_cast<int>(i);
    return -1;
}

// The result refers to the lists through references instead of copying them, so use it only inside
// the main-thread step that got it, and copy out whatever the reply needs.
CurrentList currentList(RemoteWindow& window) {
    if (window.gs.userinterfaceState() == UserinterfaceStates::search)
        return {true, window.searchList.items(), window.searchList.selectedItem()};
    return {false, window.panes.folderList.items(), window.panes.folderList.selectedItem()};
}

std::string documentIdText(const PimItem& item) {
    std::uint32_t hash = item.combinedHash();
    // A hash of 0 counts as not known yet. Only files get the fallback; any other item with hash 0
    // is reported as "0".
    if (hash == 0 && item.type() == PimItemTypes::file) hash = combinedHash(item.url(), std::nullopt);
    return std::to_string(hash);
}

api::ApiResponse NavigationHandler::windowUnavailable() {
    return api::ApiResponse::error(500, "internal_error", "The application window did not answer");
}

api::ApiResponse NavigationHandler::state() const {
    const auto reading = access->onMain([](RemoteWindow& window) {
        StateReading r;
        r.focusedField = window.gs.focusedField();
        r.uiState = window.gs.userinterfaceState();
        // currentList reads the interface state again; both reads happen in one main-thread step,
        // so r.uiState and list.isSearch agree.
        const CurrentList list = currentList(window);
        if (list.selectedItem) {
            const PimItem& item = *list.selectedItem;
            // Hashing a file whose id is not known yet reads its date from
            // disk: one stat, short enough for the main thread.
            r.selected = StateReading::Selected{documentIdText(item), item.fileName(), item.urlString(),
                                                list.selectedIndex()};
        }
        r.itemCount = list.items.size();
        // In the folder view the total keeps its default, which the encoding below skips by
        // testing the same state.
        if (list.isSearch) r.total = window.searchList.searchResultTotal();
        return r;
    });
    if (!reading) return windowUnavailable();

    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // members in the reply.
    nlohmann::ordered_json body;
    body["focused_field"] = caseName(reading->focusedField);
    body["ui_state"] = caseName(reading->uiState);
    body["is_search"] = reading->uiState == UserinterfaceStates::search;
    if (const auto& s = reading->selected)
        body["selected_item"] = {{"id", s->id}, {"file_name", s->fileName}, {"file_path", s->filePath},
                                 {"index", s->index}};
    body["item_count"] = reading->itemCount;
    // A complete total adds no members, leaving item_count to stand alone. Of the other kinds,
    // atLeast marks the count as a lower bound and the rest send false.
    if (reading->uiState == UserinterfaceStates::search &&
        reading->total.kind() != search::ResultTotal::Kind::complete) {
        body["search_results_total"] = reading->total.count();
        body["search_results_total_is_lower_bound"] = reading->total.kind() == search::ResultTotal::Kind::atLeast;
    }
    return api::ApiResponse::json(200, body);
}

api::ApiResponse NavigationHandler::focus() const {
    const bool done = access
                          ->onMain([](RemoteWindow& window) {
                              // Through the observable setter: the result table takes the keyboard focus.
                              window.gs.setFocusedField(FocusedField::listView);
                              // The value itself carries nothing: it gives onMain a result to hand
                              // back, so has_value() tells a step that ran from a window that did
                              // not answer.
                              return true;
                          })
                          .has_value();
    if (!done) return windowUnavailable();
    return api::ApiResponse::json(200, {{"message", "Focus set to list view"}});
}

} // namespace trovix::app::remote
