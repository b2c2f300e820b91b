#pragma once
// The route table of the local API and the routing of a request.
//
// Routes are tried in registration order; the first whose method equals the
// request's and whose pattern matches its path answers. A pattern is a path
// whose segments are literal text or ":name" (any one segment, stored raw
// under `name`); empty segments of pattern and path are ignored, so doubled
// and trailing slashes don't matter. A request whose path the table serves
// with other methods only gets 405 with "Allow" naming them; one whose path
// no route serves gets 404 "No route for <METHOD> <path>".
//
// Each route names the lane of handler threads it runs in (RouteLane): routes
// that wait for the application's window or search the index run in bounded
// lanes of their own, so that they never hold up health, info and the other
// short requests.
//
// A route whose handler reads a body says so, and how it takes it (RouteBody):
// into memory, or into a temporary file as it arrives, and after a check of
// the head alone, so that a request its handler would refuse by name, type,
// size or room left is refused before any byte of its body is read. A body
// sent to any other route (or to a path and method no route serves) is not
// read: the request is answered as it stands, and nothing is held for it.
//
// Threading: the table is filled before the server starts listening and only
// read afterwards, by any number of handler threads at once; no lock.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::api {

/// Answers one request. Never throws: every outcome is a response.
using RouteHandler = std::function<ApiResponse(const ApiRequest&)>;

/// The handler threads a route runs on.
enum class RouteLane {
    quick,  ///< answers without waiting on anything slow: the default
    window, ///< waits for the application's main thread (the window's routes)
    search, ///< searches the index, which may take seconds
};

/// A refusal of a request from its head and the length its body announces
/// (more than 0), or nothing. Runs on the server's I/O thread: quick, no waits.
using HeadCheck = std::function<std::optional<ApiResponse>(const ApiRequest& head, std::uint64_t announced)>;

/// How a route takes its body.
struct RouteBody {
    /// The handler reads a body; without this a body sent is never read.
    bool taken = false;
    /// The body goes to an unnamed temporary file as it arrives
    /// (ApiRequest::bodyFile), never into memory.
    bool streamed = false;
    /// Asked before the body is read; may be empty.
    HeadCheck check;

    /// A body read into memory.
    static RouteBody inMemory() { return {true, false, {}}; }
    /// A body written to a temporary file as it arrives, once `check` passed its head.
    static RouteBody toFile(HeadCheck check) { return {true, true, std::move(check)}; }
};

struct Route {
    HttpMethod method;
    std::string pathPattern;
    RouteHandler handler;
    RouteLane lane = RouteLane::quick;
    RouteBody body;
};

class ApiRouter {
public:
    /// Appends a route; entries are never removed or reordered. The route is
    /// returned for setting its body before the next add().
    Route& add(HttpMethod method, std::string pathPattern, RouteHandler handler, RouteLane lane = RouteLane::quick);
    /// Moves the routes from position `first` of the table on into `lane`.
    void setLane(std::size_t first, RouteLane lane);
    const std::vector<Route>& routes() const { return table; }

    /// The parameters of `path` under `pattern`, or nothing when they don't match.
    static std::optional<std::map<std::string, std::string>> matchPathPattern(std::string_view pattern,
                                                                            std::string_view path);
    /// The methods of the routes whose pattern matches `path`, each once, in
    /// order of first appearance (for "Allow").
    std::vector<HttpMethod> allowedMethods(std::string_view path) const;
    /// The lane of the route that answers `request`; quick when none does.
    RouteLane laneOf(const ApiRequest& request) const;
    /// How the route that answers `request` takes its body; not at all when
    /// no route does.
    const RouteBody& bodyOf(const ApiRequest& request) const;
    /// The first matching route's answer (with pathParameters set), else 405
    /// (the path is served with other methods) or 404. A handler that throws
    /// despite its contract is answered with 500.
    ApiResponse handle(const ApiRequest& request) const;
    /// The same for a request the caller no longer needs: its body is handed
    /// on, not copied.
    ApiResponse handle(ApiRequest&& request) const;

private:
    /// The first route that serves `request` and its path parameters.
    std::optional<std::pair<const Route*, std::map<std::string, std::string>>> match(const ApiRequest& request) const;

    std::vector<Route> table;
};

} // namespace trovix::api
