// Zoom, page and transcript of the preview: read them, and change them
// through the same setters the toolbar's controls use, so the page view, the
// toolbar and the transcript pane follow as they do for the user's clicks.
// Every request is checked in full before anything changes; the one
// exception is a zoom request with a valid fit mode and a zoom level out of
// range, whose fit mode stays stored.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/app/remote/NavigationBodies.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <variant>

namespace trovix::app::remote {

namespace {

using models::detail::DetailsViewModel;
using models::detail::OcrViewFit;

// One table serves both directions: nameOf() turns a stored fit into reply text and caseNamed()
// turns request text into a fit, so a mode listed here is both reported and accepted. The refusal
// texts in setZoom() spell the words out again and have to be kept in step with it.
constexpr std::array<std::pair<OcrViewFit, std::string_view>, 3> fitNames{
    {{OcrViewFit::height, "height"}, {OcrViewFit::width, "width"}, {OcrViewFit::none, "none"}}};

// "toggle" and "visible" are left out on purpose of the lookup: they are commands whose result
// depends on the current mode, and setTranscript() tests for them once caseNamed() has found
// nothing.
constexpr std::array<std::pair<state::TranscriptVisibleTypes, std::string_view>, 3> visibilityNames{
    {{state::TranscriptVisibleTypes::hidden, "hidden"},
     {state::TranscriptVisibleTypes::split, "split"},
     {state::TranscriptVisibleTypes::searchResultsFocus, "search_results_focus"}}};

// Linear search over the table, first match wins.
template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
    for (const auto& [each, name] : names)
        if (each == value) return name;
    // A value that is not in the table gets the name of the last row, so the order of the rows
    // matters: "none" for fits, "search_results_focus" for visibilities.
    return names.back().second;
}

// The comparison is exact, including case: "width" finds a fit, "Width" finds nothing, and the
// callers turn that into a 400 or try other words.
template <class Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view text) {
    for (const auto& [each, name] : names)
        if (name == text) return each;
    return std::nullopt;
}

/// A check that failed in the window step: its 400 message.
struct Refusal {
    // Reaches the client unchanged as the text of the 400 that answer() builds.
    std::string message;
};

api::ApiResponse badRequest(std::string_view message) { return api::ApiResponse::error(400, "bad_request", message); }

// Maps the result of a changing main-thread step to a reply: no outcome means the step gave no
// result, a Refusal becomes a 400, and a Reading becomes a 200 with its json(). A new Reading type
// therefore needs a json() method.
template <class Reading> api::ApiResponse answer(const std::optional<std::variant<Refusal, Reading>>& outcome) {
    if (!outcome) return NavigationHandler::windowUnavailable();
    if (const auto* refusal = std::get_if<Refusal>(&*outcome)) return badRequest(refusal->message);
    return api::ApiResponse::json(200, std::get<Reading>(*outcome).json());
}

// --- Zoom --------------------------------------------------------------------------------

struct ZoomReading {
    double zoomLevel = 1.0;
    OcrViewFit fit = OcrViewFit::none;

    // Copies plain values out of the view model, so call it inside a main-thread step; json() then
    // needs nothing from the window.
    static ZoomReading of(const DetailsViewModel& details) { return {details.zoomLevel(), details.ocrViewFitSelection()}; }
    nlohmann::ordered_json json() const {
        nlohmann::ordered_json body;
        body["zoom_level"] = zoomLevel;
        body["min_zoom"] = DetailsViewModel::globalMinZoomLevel;
        body["max_zoom"] = DetailsViewModel::globalMaxZoomLevel;
        body["fit_mode"] = nameOf(fitNames, fit);
        return body;
    }
};

// A field that is not set leaves that part of the zoom alone. With neither set, setZoom() changes
// nothing and answers with the current state.
struct ZoomPatch {
    std::optional<double> zoomLevel;
    std::optional<std::string> fitMode;
};

// --- Page ------------------------------------------------------------------------------

struct PageReading {
    // 0-based; json() also reports it plus one, so index 4 gives page_number 5.
    std::int64_t pageIndex = 0;
    std::int64_t totalPages = 0;
    // Unset when the preview holds no document, and file_name is then missing from the reply
    // rather than empty.
    std::optional<std::string> fileName;

    nlohmann::ordered_json json() const {
        nlohmann::ordered_json body;
        body["page_index"] = pageIndex;
        body["page_number"] = pageIndex + 1;
        body["total_pages"] = totalPages;
        if (fileName) body["file_name"] = *fileName;
        return body;
    }
};

// --- Transcript ------------------------------------------------------------------------

struct TranscriptReading {
    state::TranscriptVisibleTypes visibility = state::TranscriptVisibleTypes::split;

    nlohmann::ordered_json json() const {
        nlohmann::ordered_json body;
        body["visibility"] = nameOf(visibilityNames, visibility);
        // Two flags derived from one mode: split sets both, search_results_focus is visible but
        // shows no OCR items, and hidden clears both.
        body["is_visible"] = visibility != state::TranscriptVisibleTypes::hidden;
        body["shows_ocr_items"] = visibility == state::TranscriptVisibleTypes::split;
        return body;
    }
};

} // namespace

api::ApiResponse NavigationHandler::zoom() const {
    const auto reading = access->onMain([](RemoteWindow& window) { return ZoomReading::of(window.panes.details); });
    if (!reading) return windowUnavailable();
    return api::ApiResponse::json(200, reading->json());
}

api::ApiResponse NavigationHandler::setZoom(const api::ApiRequest& request) const {
    ZoomPatch patch;
    try {
        // Parsing and both field reads share one try block, so a failure in any of them gives the
        // same 400 before the window is touched.
        const auto body = api::JsonBodyReader::parse(request.body);
        patch.zoomLevel = body.getOptional<double>("zoom_level");
        patch.fitMode = body.getOptional<std::string>("fit_mode");
    } catch (const std::exception&) {
        return badRequest("Expected JSON body with 'zoom_level' (Double) and/or 'fit_mode' ('none'|'width'|'height')");
    }
    std::optional<OcrViewFit> fit;
    if (patch.fitMode) {
        fit = caseNamed(fitNames, *patch.fitMode);
        if (!fit) return badRequest("fit_mode must be 'none', 'width' or 'height'");
    }
    // Both limits count as in range, and a missing level passes. The result is only noted here;
    // the refusal comes in the main-thread step, after the fit mode has been stored.
    const bool zoomInRange = !patch.zoomLevel || (*patch.zoomLevel >= DetailsViewModel::globalMinZoomLevel &&
                                                  *patch.zoomLevel <= DetailsViewModel::globalMaxZoomLevel);
    const auto outcome = access->onMain([&](RemoteWindow& window) -> std::variant<Refusal, ZoomReading> {
        DetailsViewModel& details = window.panes.details;
        if (fit) details.setOcrViewFitSelection(*fit);
        // The fit mode above stays stored when the zoom level is refused.
        if (!zoomInRange) return Refusal{"zoom_level must be between 0.2 and 5.0"};
        // When a request carries both fields, the level wins: fit_mode "width" with zoom_level 2.0
        // first stores width, then goes back to none and sets 2.0.
        if (patch.zoomLevel) {
            // An explicit zoom level always ends a fit.
            details.setOcrViewFitSelection(OcrViewFit::none);
            details.setZoomLevel(*patch.zoomLevel);
        }
        // Read back from the view model instead of echoing the request, so the reply shows what
        // the setters left there.
        return ZoomReading::of(details);
    });
    return answer(outcome);
}

api::ApiResponse NavigationHandler::page() const {
    const auto reading = access->onMain([](RemoteWindow& window) {
        const DetailsViewModel& details = window.panes.details;
        PageReading r;
        r.pageIndex = details.pageIndex();
        // Without a document the reply is still a 200, with total_pages 0 and no file name.
        if (const auto& item = details.item()) {
            r.totalPages = item->totalPageCount();
            r.fileName = item->fileName();
        }
        return r;
    });
    if (!reading) return windowUnavailable();
    return api::ApiResponse::json(200, reading->json());
}

api::ApiResponse NavigationHandler::setPage(const api::ApiRequest& request) const {
    auto decoded = decodePageBody(request.body);
    // The decoder returns either a finished error response, passed on as it is, or the page
    // request.
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    const PageRequest pageRequest = std::get<PageRequest>(decoded);
    const auto outcome = access->onMain([&](RemoteWindow& window) -> std::variant<Refusal, PageReading> {
        DetailsViewModel& details = window.panes.details;
        const auto& item = details.item();
        const std::int64_t count = item ? item->totalPageCount() : 0;
        // Covers both an empty preview and a document that reports no pages, so targetPage() is
        // called only with a count of at least 1.
        if (count <= 0) return Refusal{"No document loaded"};
        // The current index is read in the same main-thread step that sets the new one, so the
        // page can't change between working out the target and going there. A string result is the
        // reason for refusing, and then the page stays as it was.
        const auto target = targetPage(pageRequest, details.pageIndex(), count);
        if (const auto* refusal = std::get_if<std::string>(&target)) return Refusal{*refusal};
        details.setPageIndex(std::get<std::int64_t>(target));
        // A count above zero proves that there was an item, which is why it is dereferenced
        // without another check. The index is read back after the setter.
        return PageReading{details.pageIndex(), count, details.item()->fileName()};
    });
    return answer(outcome);
}

api::ApiResponse NavigationHandler::transcript() const {
    const auto reading = access->onMain([](RemoteWindow& window) { return TranscriptReading{window.gs.transcriptVisibleType()}; });
    if (!reading) return windowUnavailable();
    return api::ApiResponse::json(200, reading->json());
}

api::ApiResponse NavigationHandler::setTranscript(const api::ApiRequest& request) const {
    std::optional<std::string> visibility;
    try {
        // A body without the field is valid: the change stays none, and the reply reports the
        // current mode.
        visibility = api::JsonBodyReader::parse(request.body).getOptional<std::string>("visibility");
    } catch (const std::exception&) {
        return badRequest("Expected JSON with 'visibility': 'hidden'|'split'|'search_results_focus'|'toggle'|'visible'");
    }
    // What to do is decided before the main-thread step, so an unknown word is refused without
    // touching the window. How toggle and show turn out depends on the current mode and is settled
    // inside the step.
    enum class Change { none, set, toggle, show };
    Change change = Change::none;
    std::optional<state::TranscriptVisibleTypes> named;
    if (visibility) {
        named = caseNamed(visibilityNames, *visibility);
        if (named) change = Change::set;
        else if (*visibility == "toggle") change = Change::toggle;
        else if (*visibility == "visible") change = Change::show;
        else return badRequest("visibility must be 'hidden', 'split', 'search_results_focus', 'toggle' or 'visible'");
    }
    const auto reading = access->onMain([&](RemoteWindow& window) {
        state::GlobalStateViewModel& gs = window.gs;
        switch (change) {
        case Change::none:
            break;
        case Change::set:
            // `named` is sure to hold a value here, since Change::set is chosen only after
            // caseNamed() found one.
            gs.setTranscriptVisibleType(*named);
            break;
        case Change::toggle:
            gs.setTranscriptVisibleType(ui::nextTranscriptMode(gs.transcriptVisibleType()));
            break;
        case Change::show:
            // Only a hidden transcript is opened, as split. One already in search_results_focus
            // keeps that mode, so asking for "visible" twice changes nothing the second time.
            if (gs.transcriptVisibleType() == state::TranscriptVisibleTypes::hidden)
                gs.setTranscriptVisibleType(state::TranscriptVisibleTypes::split);
            break;
        }
        return TranscriptReading{gs.transcriptVisibleType()};
    });
    if (!reading) return windowUnavailable();
    return api::ApiResponse::json(200, reading->json());
}

} // namespace trovix::app::remote
