#pragma once
// The remote control of the application window: the routes under
// /api/v1/ui/, which local API clients and the MCP tools use to read what the
// window shows and to drive it as the user's own input would (selection,
// search, the document shown, zoom, page, transcript, sort, filters, sheets,
// screenshots).
//
// Every operation follows one frame:
//   1. A request body, when the operation takes one, is decoded on the
//      request's thread; a body that can't be decoded is a 400 "bad_request"
//      with the operation's fixed message, and nothing is changed.
//   2. One step on the main thread (RemoteWindowAccess::onMain) reads and
//      changes the view models through their observable setters and copies
//      what the reply needs. It never waits; operations that wait for the
//      window (a search, showing a document) poll between steps.
//   3. Back on the request's thread the reply is encoded: a JSON object with
//      snake_case members in a fixed order, absent optional members left out.
// A well-formed request the window can't carry out (empty list, index out of
// range, no open sheet) is a 200 whose `success` is false. When the window is
// gone or the main thread doesn't answer in time the reply is a 500
// "internal_error" (windowUnavailable()).
//
// The current list: the search results in search mode, the folder list in
// every other interface state; an operation reads the state once and uses
// the same list throughout its step.
//
// Document ids in replies are the item's combined hash as unsigned decimal
// text, the id the document endpoints take.
//
// The handler keeps no state of its own: it only holds the access to the window.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/app/remote/RemoteWindow.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::app::remote {

/// The list an operation works on, as it is at the moment of the step.
struct CurrentList {
    bool isSearch = false;
    const std::vector<PimItem>& items;
    const std::optional<PimItem>& selectedItem;

    /// Position of the first item whose id equals the selected item's, −1
    /// when nothing is selected or the selected item is not in the list.
    int selectedIndex() const;
};

/// The current list of `window`. Main thread.
CurrentList currentList(RemoteWindow& window);

/// The document id of `item` in replies: its combined hash as decimal text;
/// for a file whose hash is not known yet, the hash of its path with the
/// file's modification date from disk ("0" when that is unavailable too).
std::string documentIdText(const PimItem& item);

/// How long showing a document waits for each part of the window to catch up.
struct ShowLimits {
    /// The search for the query to finish.
    platform::Duration search = std::chrono::seconds(15);
    /// The preview to show the document.
    platform::Duration preview = std::chrono::seconds(5);
    /// The transcript's list of the document's matching pages to load.
    platform::Duration matchList = std::chrono::seconds(5);
    /// The match rectangles of the shown page to load.
    platform::Duration highlights = std::chrono::seconds(3);
};

class NavigationHandler {
public:
    explicit NavigationHandler(std::shared_ptr<const RemoteWindowAccess> access) : access(std::move(access)) {}

    // Window state and focus.
    api::ApiResponse state() const;
    api::ApiResponse focus() const;

    // List items, navigation and selection.
    api::ApiResponse listItems() const;
    api::ApiResponse navigate(const api::ApiRequest& request) const;
    api::ApiResponse select(const api::ApiRequest& request) const;

    // Search from the API and the search state.
    api::ApiResponse searchState() const;
    api::ApiResponse search(const api::ApiRequest& request) const;

    // Showing a document.
    api::ApiResponse show(const api::ApiRequest& request, const ShowLimits& limits = {}) const;

    // Preview zoom, page and transcript.
    api::ApiResponse zoom() const;
    api::ApiResponse setZoom(const api::ApiRequest& request) const;
    api::ApiResponse page() const;
    api::ApiResponse setPage(const api::ApiRequest& request) const;
    api::ApiResponse transcript() const;
    api::ApiResponse setTranscript(const api::ApiRequest& request) const;

    // Result sort and search filters.
    api::ApiResponse sort() const;
    api::ApiResponse setSort(const api::ApiRequest& request) const;
    api::ApiResponse filters() const;
    api::ApiResponse setFilters(const api::ApiRequest& request) const;

    // Open, reveal and the window screenshot.
    api::ApiResponse openInFinder(const api::ApiRequest& request) const;
    api::ApiResponse openExternal(const api::ApiRequest& request) const;
    api::ApiResponse screenshot(const api::ApiRequest& request) const;

    // Popups and layout diagnostics.
    api::ApiResponse popups() const;
    api::ApiResponse dismissPopup() const;
    api::ApiResponse debugMargins() const;

    /// 500 "internal_error": the window is gone or the main thread did not answer in time.
    static api::ApiResponse windowUnavailable();

private:
    std::shared_ptr<const RemoteWindowAccess> access;
};

/// Adds the 24 routes of the remote control, in their fixed order, each bound
/// to its operation of `handler`.
void registerNavigationRoutes(api::ApiRouter& router, const NavigationHandler& handler);

} // namespace trovix::app::remote
