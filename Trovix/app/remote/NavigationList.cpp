// The current list over the API: its items, moving the selection through it
// and selecting one item by position or document id. A new selection goes
// through the list model's own setter, as a click in the result list does, so
// the result table and the detail pane follow it, and the keyboard focus
// moves to the list.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Trovix/app/remote/NavigationBodies.hpp"

#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/models/search/ListHostNames.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/PimItemCaseNames.hpp"
#include "UlaTools/NavTiming.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <variant>

namespace trovix::app::remote {

namespace {

using models::search::FocusedField;
using models::search::UserinterfaceStates;

/// One row of the list as the reply describes it, copied on the main thread.
struct ListRow {
    std::string id;
    std::string fileName;
    std::string filePath;
    PimItemTypes type = PimItemTypes::file;
    PimItemProcessingStates processingState = PimItemProcessingStates::complete;
    std::uint32_t combinedHash = 0;
    bool isSelected = false;
};

struct ListReading {
    UserinterfaceStates uiState = UserinterfaceStates::folder;
    std::vector<ListRow> rows;
};

/// The answer of a navigate or select step: success with the new selection,
/// or the message why nothing changed.
struct NavigateOutcome {
    bool success = false;
    std::string message;
    std::string id;
    std::string fileName;
    std::string filePath;
    int index = 0;
};

NavigateOutcome failure(std::string message) {
    return {false, std::move(message), {}, {}, {}, 0};
}

/// Selects the item at `index` of the current list as the user's click does:
/// through the list model's selection setter (the result table and the
/// detail pane follow it), then the keyboard focus goes to the list.
NavigateOutcome selectAt(RemoteWindow& window, const CurrentList& list, int index) {
    const PimItem item = list.items[static_cast<std::size_t>(index)];
    if (list.isSearch)
        window.searchList.setSelectedItem(item);
    else
        window.panes.folderList.setSelectedItem(item);
    if (window.gs.focusedField() != FocusedField::listView) window.gs.setFocusedField(FocusedField::listView);
    return {true,
            "Selected item at index " + std::to_string(index),
            std::to_string(item.combinedHash()),
            item.fileName(),
            item.urlString(),
            index};
}

api::ApiResponse navigateReply(const NavigateOutcome& outcome) {
    nlohmann::ordered_json body;
    body["success"] = outcome.success;
    body["message"] = outcome.message;
    if (outcome.success)
        body["selected_item"] = {{"id", outcome.id},
                                 {"file_name", outcome.fileName},
                                 {"file_path", outcome.filePath},
                                 {"index", outcome.index}};
    return api::ApiResponse::json(200, body);
}

/// The position a step in `direction` leads to from `selected` (−1: nothing
/// selected or the selection is not in the list) in a list of `count` > 0 items.
int targetIndex(NavigateDirection direction, int selected, int count) {
    switch (direction) {
    case NavigateDirection::up:
        return selected > 0 ? selected - 1 : 0;
    case NavigateDirection::down:
        return selected < 0 ? 0 : std::min(selected + 1, count - 1);
    case NavigateDirection::first:
        return 0;
    case NavigateDirection::last:
        return count - 1;
    }
    return 0;
}

/// A document id as sent: an unsigned 32-bit decimal number, an optional
/// leading "+" and nothing else.
std::optional<std::uint32_t> parseDocumentId(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

api::ApiResponse NavigationHandler::listItems() const {
    auto reading = access->onMain([](RemoteWindow& window) {
        ListReading r;
        r.uiState = window.gs.userinterfaceState();
        const CurrentList list = currentList(window);
        r.rows.reserve(list.items.size());
        for (const PimItem& item : list.items)
            r.rows.push_back({item.id().toString(), item.fileName(), item.urlString(), item.type(),
                              item.processingState(), item.combinedHash(),
                              list.selectedItem && list.selectedItem->id() == item.id()});
        return r;
    });
    if (!reading) return windowUnavailable();

    // The existence tests run here, on the request's thread: a slow or gone
    // volume must not hold up the window.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::size_t onDisk = 0;
    std::size_t missing = 0;
    for (const ListRow& row : reading->rows) {
        nlohmann::ordered_json entry;
        entry["id"] = row.id;
        entry["file_name"] = row.fileName;
        entry["file_path"] = row.filePath;
        entry["type"] = caseName(row.type);
        entry["processing_state"] = caseName(row.processingState);
        entry["combined_hash"] = row.combinedHash;
        if (row.type == PimItemTypes::file) {
            std::error_code error;
            const bool exists = std::filesystem::exists(std::filesystem::path(row.filePath), error);
            entry["on_disk"] = exists;
            ++(exists ? onDisk : missing);
        }
        entry["is_selected"] = row.isSelected;
        items.push_back(std::move(entry));
    }

    const bool isSearch = reading->uiState == UserinterfaceStates::search;
    nlohmann::ordered_json body;
    body["ui_state"] = caseName(reading->uiState);
    body["is_search"] = isSearch;
    body["source"] = isSearch ? "ListSearchViewModel.items" : "ListViewModel.items";
    body["item_count"] = reading->rows.size();
    body["items_on_disk"] = onDisk;
    body["items_missing_on_disk"] = missing;
    body["items"] = std::move(items);
    return api::ApiResponse::json(200, body);
}

api::ApiResponse NavigationHandler::navigate(const api::ApiRequest& request) const {
    auto decoded = decodeNavigateBody(request.body);
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const NavigateDirection direction = std::get<NavigateDirection>(decoded);

    ula::setNavTimingStart();
    ula::navTiming("API navigate called (" + std::string(rawValue(direction)) + ")");
    const auto outcome = access->onMain([direction](RemoteWindow& window) {
        ula::navTiming("MainActor.run entered");
        const CurrentList list = currentList(window);
        if (list.items.empty()) return failure("List is empty");
        const int index = targetIndex(direction, list.selectedIndex(), static_cast<int>(list.items.size()));
        ula::navTiming("before selectedItem set");
        NavigateOutcome result = selectAt(window, list, index);
        ula::navTiming("after selectedItem set (chain done)");
        return result;
    });
    if (!outcome) return windowUnavailable();
    return navigateReply(*outcome);
}

api::ApiResponse NavigationHandler::select(const api::ApiRequest& request) const {
    auto decoded = decodeSelectBody(request.body);
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const SelectTarget target = std::get<SelectTarget>(decoded);

    const auto outcome = access->onMain([target](RemoteWindow& window) {
        const CurrentList list = currentList(window);
        if (list.items.empty()) return failure("List is empty");
        const auto count = static_cast<std::int64_t>(list.items.size());
        if (const auto* index = std::get_if<std::int64_t>(&target)) {
            if (*index < 0 || *index >= count)
                return failure("Index " + std::to_string(*index) + " out of range (0.." + std::to_string(count - 1) +
                               ")");
            return selectAt(window, list, static_cast<int>(*index));
        }
        const auto* documentId = std::get_if<std::string>(&target);
        const auto hash = documentId ? parseDocumentId(*documentId) : std::nullopt;
        if (!hash) return failure("Provide 'index' or 'document_id'");
        const auto candidate = std::find_if(list.items.begin(), list.items.end(),
                                            [&](const PimItem& item) { return item.combinedHash() == *hash; });
        if (candidate == list.items.end()) return failure("Document " + *documentId + " not found in current list");
        // The first row with the candidate's identity.
        const auto first = std::find_if(list.items.begin(), candidate,
                                        [&](const PimItem& item) { return item.id() == candidate->id(); });
        return selectAt(window, list, static_cast<int>(first - list.items.begin()));
    });
    if (!outcome) return windowUnavailable();
    return navigateReply(*outcome);
}

} // namespace trovix::app::remote
