// Search from the API and the search state: a query typed into the window
// as the user would, a wait for the window to finish it, and what the search
// left on screen (the query and its options, the hit rectangles of the page
// the preview shows).
#include "Trovix/app/remote/NavigationSearch.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/app/remote/NavigationBodies.hpp"
#include "Trovix/app/remote/NavigationHandler.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/QuotedSearchText.hpp"

#include <nlohmann/json.hpp>

namespace trovix::app::remote {

namespace {

/// What the search reply needs after the wait.
struct SearchReading {
    std::string searchText;
    // Counted after the wait; if the search ran out of time, it is whatever the list held at that
    // moment.
    std::size_t itemCount = 0;
};

/// What the search-state reply needs, copied on the main thread.
struct SearchStateReading {
    bool isSearch = false;
    std::string searchText;
    bool exactPhrase = false;
    bool fuzzySearch = false;
    // A copy, because the reply is built from it after the main-thread step has ended.
    std::vector<OcrRect> matchRects;
    std::string detailItem;
    std::int64_t detailPageIndex = 0;
    bool detailHasImage = false;
    std::int64_t detailTotalPages = 0;
    bool transcriptBusy = false;
};

nlohmann::ordered_json point(double x, double y) {
    return nlohmann::ordered_json::array({x, y});
}

} // namespace

// Works in two main-thread phases: one step notes the refresh counter, sets the parameters and
// starts the search, then polling compares the window with that counter and those parameters.
std::optional<bool> runSearchAndWait(const RemoteWindowAccess& access, const std::string& query,
                                     platform::Duration timeout) {
    const platform::Clock& clock = platform::Scheduler::shared().clock();
    // Taken before the search starts, so the wait never exceeds `timeout`.
    const platform::Instant deadline = clock.now() + timeout;

    const auto countBefore = access.onMain([query](RemoteWindow& window) {
        state::GlobalStateViewModel& gs = window.gs;
        // Read before the search is activated. If it were read afterwards, a refresh that had
        // already happened would be part of the starting value, and the wait could run to its
        // deadline for a change that was over.
        const std::int64_t count = gs.refreshSearchCount();
        // The text first, then the quoting, as the search field sets them.
        SearchParameters parameters = gs.currentSearchParameters();
        parameters.searchText = query;
        gs.setSearchParameters(parameters);
        // Fetched again rather than reusing the first copy, so anything the first setter call
        // changed in the parameters isn't overwritten by older values.
        parameters = gs.currentSearchParameters();
        parameters.searchWithQuotes = isQuotedSearchText(query);
        gs.setSearchParameters(parameters);
        // Last, so the search starts with both the text and the quoting in place.
        gs.activateSearch();
        return count;
    });
    if (!countBefore) return std::nullopt;

    const auto finished =
        pollWindow(access, deadline, [c0 = *countBefore](RemoteWindow& window) -> std::optional<bool> {
            const auto& ran = window.searchList.searchParametersOld();
            // All conditions are needed. The moved counter rules out results from before this
            // call, even when the same query is repeated: starting from 7, a count of 7 keeps
            // waiting although the parameters already match. The comparison rules out a refresh
            // for other parameters, and the idle check rules out a list still being filled. `ran`
            // is tested first because it may hold nothing.
            if (window.gs.refreshSearchCount() != c0 && ran && *ran == window.gs.currentSearchParameters() &&
                !window.searchList.isSearchRunning())
                return true;
            return std::nullopt;
        });
    // Two layers of optional: an empty outer one means the window could not be reached, an empty
    // inner one that the deadline passed first.
    if (!finished) return std::nullopt;
    return finished->has_value();
}

api::ApiResponse NavigationHandler::search(const api::ApiRequest& request) const {
    auto decoded = decodeSearchBody(request.body);
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const std::string query = std::move(std::get<std::string>(decoded));

    // Running out of time is not an error here: the reply is still a 200, with search_completed
    // false and the list as it stands.
    const auto completed = runSearchAndWait(*access, query, searchWaitLimit);
    if (!completed) return windowUnavailable();
    // Text and count are taken in one step, so they describe the same moment. The text comes from
    // the window, not from the request.
    const auto reading = access->onMain([](RemoteWindow& window) {
        return SearchReading{window.gs.currentSearchParameters().searchText, window.searchList.items().size()};
    });
    if (!reading) return windowUnavailable();

    nlohmann::ordered_json body;
    body["search_text"] = reading->searchText;
    body["item_count"] = reading->itemCount;
    body["search_completed"] = *completed;
    return api::ApiResponse::json(200, body);
}

api::ApiResponse NavigationHandler::searchState() const {
    // Everything is copied in a single step, so the hits, the query and the page in the reply
    // belong to the same moment.
    const auto reading = access->onMain([](RemoteWindow& window) {
        SearchStateReading r;
        r.isSearch = window.gs.userinterfaceState() == models::search::UserinterfaceStates::search;
        const SearchParameters& parameters = window.gs.currentSearchParameters();
        r.searchText = parameters.searchText;
        r.exactPhrase = parameters.searchWithQuotes;
        r.fuzzySearch = parameters.fuzzySearch;
        r.matchRects = window.panes.transcriptResults.ocrRects();
        r.transcriptBusy = window.panes.transcriptResults.isLoadTranscriptResultsBusy();
        const auto& details = window.panes.details;
        // With no document in the preview, detail_item stays empty and detail_total_pages 0, while
        // the page index is reported regardless.
        if (const auto& item = details.item()) {
            r.detailItem = item->fileName();
            r.detailTotalPages = item->totalPageCount();
        }
        r.detailPageIndex = details.pageIndex();
        r.detailHasImage = details.imageObject() != nullptr;
        return r;
    });
    if (!reading) return windowUnavailable();

    nlohmann::ordered_json rects = nlohmann::ordered_json::array();
    // The page is the rectangle's own index, passed on without adding one, unlike page_number in
    // the page reply. The four corners keep their order from p0 to p3, each as an [x, y] pair.
    for (const OcrRect& rect : reading->matchRects)
        rects.push_back({{"page", rect.pageIndex()},
                         {"text", rect.ocrContent()},
                         {"points", nlohmann::ordered_json::array(
                                        {point(rect.p0x(), rect.p0y()), point(rect.p1x(), rect.p1y()),
                                         point(rect.p2x(), rect.p2y()), point(rect.p3x(), rect.p3y())})}});
    nlohmann::ordered_json body;
    body["is_search"] = reading->isSearch;
    body["search_text"] = reading->searchText;
    body["exact_phrase"] = reading->exactPhrase;
    body["fuzzy_search"] = reading->fuzzySearch;
    // Taken before the array is moved into the body, since `rects` can't be relied on to hold its
    // entries afterwards.
    const std::size_t matchCount = rects.size();
    body["match_rects"] = std::move(rects);
    body["match_count"] = matchCount;
    // transcript_busy tells the caller that hits were still loading when the snapshot was taken,
    // so match_rects may yet change.
    body["debug"] = {{"detail_item", reading->detailItem},
                     {"detail_page_index", reading->detailPageIndex},
                     {"detail_has_image", reading->detailHasImage},
                     {"detail_total_pages", reading->detailTotalPages},
                     {"transcript_busy", reading->transcriptBusy}};
    return api::ApiResponse::json(200, body);
}

} // namespace trovix::app::remote
