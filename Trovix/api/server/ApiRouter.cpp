/*
 * Finds the route for a request by method and path pattern, and runs its handler. The table is
 * searched in order and the first match wins, so of two patterns that fit the same path the one
 * added earlier is used. laneOf(), bodyOf() and handle() all rely on match(), so they agree on the
 * route as long as the table stays the same. The lookups take no lock.
 */
#include "Trovix/api/server/ApiRouter.hpp"

#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiLog.hpp"

#include <algorithm>
#include <exception>

namespace trovix::api {
Route& ApiRouter::add(HttpMethod method, std::string pathPattern, RouteHandler handler, RouteLane lane) {
    return table.emplace_back(Route{method, std::move(pathPattern), std::move(handler), lane, {}});
}

void ApiRouter::setLane(std::size_t first, RouteLane lane) {
    // Changes the routes from index `first` to the end of the table, so a group just added can be
    // moved together; routes added later keep the lane given to add().
    for (std::size_t i = first; i < table.size(); ++i) table[i].lane = lane;
}

std::optional<std::map<std::string, std::string>> ApiRouter::matchPathPattern(std::string_view pattern,
                                                                            std::string_view path) {
    // Empty segments are dropped on both sides, so "/items/7", "/items/7/" and "//items/7" are the
    // same path here.
    const auto want = splitDroppingEmpty(pattern, '/');
    const auto have = splitDroppingEmpty(path, '/');
    if (want.size() != have.size()) return std::nullopt;
    std::map<std::string, std::string> parameters;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Pattern "/items/:id" with path "/items/7" gives {"id": "7"}. A name used twice in a
        // pattern keeps its last segment. Literal segments must match exactly, including case.
        if (want[i].starts_with(':'))
            parameters.insert_or_assign(std::string(want[i].substr(1)), std::string(have[i]));
        else if (want[i] != have[i])
            return std::nullopt;
    }
    return parameters;
}

std::vector<HttpMethod> ApiRouter::allowedMethods(std::string_view path) const {
    std::vector<HttpMethod> methods;
    for (const Route& route : table) {
        if (!matchPathPattern(route.pathPattern, path)) continue;
        // Several patterns can fit one path with the same method; each method is listed once, in
        // table order.
        if (std::find(methods.begin(), methods.end(), route.method) == methods.end()) methods.push_back(route.method);
    }
    return methods;
}

std::optional<std::pair<const Route*, std::map<std::string, std::string>>>
ApiRouter::match(const ApiRequest& request) const {
    for (const Route& route : table) {
        if (route.method != request.method) continue;
        if (auto parameters = matchPathPattern(route.pathPattern, request.path))
            return std::make_pair(&route, std::move(*parameters));
    }
    return std::nullopt;
}

RouteLane ApiRouter::laneOf(const ApiRequest& request) const {
    const auto found = match(request);
    return found ? found->first->lane : RouteLane::quick;
}

const RouteBody& ApiRouter::bodyOf(const ApiRequest& request) const {
    // Static because the function returns a reference, which must stay valid when no route
    // matches.
    static const RouteBody none;
    const auto found = match(request);
    return found ? found->first->body : none;
}

ApiResponse ApiRouter::handle(const ApiRequest& request) const {
    return handle(ApiRequest(request));
}

ApiResponse ApiRouter::handle(ApiRequest&& request) const {
    auto found = match(request);
    if (!found) {
        // A path known under other methods gets 405 with those methods; only a path that no
        // pattern fits gets 404.
        if (const auto allowed = allowedMethods(request.path); !allowed.empty())
            return ApiResponse::methodNotAllowed(allowed);
        return ApiResponse::error(404, "not_found",
                                  "No route for " + std::string(wireText(request.method)) + " " + request.path);
    }
    const Route& route = *found->first;
    // Safe to move after matching: the parameters are strings of their own and `route` refers to
    // the table, not to the request. From here on only `routed` may be read.
    ApiRequest routed = std::move(request);
    routed.pathParameters = std::move(found->second);
    try {
        return route.handler(routed);
    } catch (const std::exception& e) {
        // Handlers turn their failures into responses; this is the root
        // that keeps a broken one from ending the process.
        apiLog(std::string("Handler-Fehler bei ") + std::string(wireText(routed.method)) + " " + route.pathPattern +
               ": " + e.what());
        // The exception's text goes to the log only; the client gets a fixed message.
        return ApiResponse::error(500, "internal_error", "Internal server error");
    }
}

} // namespace trovix::api
