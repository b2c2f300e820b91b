#pragma once
// The route table of the local API and the routing of a request.
//
// Routes are tried in registration order; the first whose method equals the
// request's and whose pattern matches its path answers. A pattern is a path
// whose segments are literal text or ":name" (any one segment, stored raw
// under `name`); empty segments of pattern and path are ignored, so doubled
// and trailing slashes don't matter. A request no route serves gets 404
// "No route for <METHOD> <path>", also when its path exists with other
// methods: the router never answers 405 itself.
//
// Threading: the table is filled before the server starts listening and only
// read afterwards, by any number of handler threads at once; no lock.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// Answers one request. Never throws: every outcome is a response.
using RouteHandler = std::function<ApiResponse(const ApiRequest&)>;

struct Route {
    HttpMethod method;
    std::string pathPattern;
    RouteHandler handler;
};

class ApiRouter {
public:
    /// Appends a route; entries are never removed or reordered.
    void add(HttpMethod method, std::string pathPattern, RouteHandler handler);
    const std::vector<Route>& routes() const { return table; }

    /// The parameters of `path` under `pattern`, or nothing when they don't match.
    static std::optional<std::map<std::string, std::string>> matchPathPattern(std::string_view pattern,
                                                                            std::string_view path);
    /// The methods of the routes whose pattern matches `path`, each once, in
    /// order of first appearance (for "Allow").
    std::vector<HttpMethod> allowedMethods(std::string_view path) const;
    /// The first matching route's answer (with pathParameters set), else 404.
    /// A handler that throws despite its contract is answered with 500.
    ApiResponse handle(const ApiRequest& request) const;

private:
    std::vector<Route> table;
};

} // namespace trovix::api
