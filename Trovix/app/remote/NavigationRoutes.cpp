/*
 * Binds the paths under /api/v1/ui to the handler's methods. GET routes read the window's state,
 * while POST and PATCH routes act on it; zoom, page, transcript, sort and filters pair a read and
 * a change on the same path. Each route wraps its method in a small lambda, and no checks are made
 * here: request contents are left to the methods.
 */
#include "Trovix/app/remote/NavigationHandler.hpp"

namespace trovix::app::remote {

void registerNavigationRoutes(api::ApiRouter& router, const NavigationHandler& handler) {
    using M = api::HttpMethod;
    using R = api::ApiRequest;
    // The lambdas capture this copy by value, so the routes don't need the caller's `handler`
    // object to outlive this call.
    const NavigationHandler h = handler;
    // Set on the routes whose methods read a request body. The POST routes for focus and
    // popups/dismiss take no request and keep the router's default.
    const auto body = api::RouteBody::inMemory();
    router.add(M::get, "/api/v1/ui/state", [h](const R&) { return h.state(); });
    router.add(M::get, "/api/v1/ui/list-items", [h](const R&) { return h.listItems(); });
    router.add(M::post, "/api/v1/ui/focus", [h](const R&) { return h.focus(); });
    router.add(M::post, "/api/v1/ui/navigate", [h](const R& r) { return h.navigate(r); }).body = body;
    router.add(M::post, "/api/v1/ui/select", [h](const R& r) { return h.select(r); }).body = body;
    router.add(M::get, "/api/v1/ui/search-state", [h](const R&) { return h.searchState(); });
    router.add(M::post, "/api/v1/ui/show", [h](const R& r) { return h.show(r); }).body = body;
    router.add(M::post, "/api/v1/ui/search", [h](const R& r) { return h.search(r); }).body = body;
    router.add(M::get, "/api/v1/ui/zoom", [h](const R&) { return h.zoom(); });
    router.add(M::patch, "/api/v1/ui/zoom", [h](const R& r) { return h.setZoom(r); }).body = body;
    router.add(M::get, "/api/v1/ui/page", [h](const R&) { return h.page(); });
    router.add(M::post, "/api/v1/ui/page", [h](const R& r) { return h.setPage(r); }).body = body;
    router.add(M::get, "/api/v1/ui/transcript", [h](const R&) { return h.transcript(); });
    router.add(M::patch, "/api/v1/ui/transcript", [h](const R& r) { return h.setTranscript(r); }).body = body;
    router.add(M::get, "/api/v1/ui/sort", [h](const R&) { return h.sort(); });
    router.add(M::patch, "/api/v1/ui/sort", [h](const R& r) { return h.setSort(r); }).body = body;
    router.add(M::get, "/api/v1/ui/filters", [h](const R&) { return h.filters(); });
    router.add(M::patch, "/api/v1/ui/filters", [h](const R& r) { return h.setFilters(r); }).body = body;
    router.add(M::post, "/api/v1/ui/open-in-finder", [h](const R& r) { return h.openInFinder(r); }).body = body;
    router.add(M::post, "/api/v1/ui/open-external", [h](const R& r) { return h.openExternal(r); }).body = body;
    // The one GET route here that passes the request on to its method.
    router.add(M::get, "/api/v1/ui/screenshot", [h](const R& r) { return h.screenshot(r); });
    router.add(M::get, "/api/v1/ui/popups", [h](const R&) { return h.popups(); });
    router.add(M::post, "/api/v1/ui/popups/dismiss", [h](const R&) { return h.dismissPopup(); });
    router.add(M::get, "/api/v1/ui/debug/margins", [h](const R&) { return h.debugMargins(); });
}

} // namespace trovix::app::remote
