// Reading request heads and targets, writing responses, and routing.
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace trovix::api {
namespace {

using Params = std::map<std::string, std::string>;

// Follows a request from its raw head to a response. The head is split into method, target and
// headers, and the target into an undecoded path and a decoded query; the router compares the path
// with its patterns segment by segment and calls the first route that fits. Responses are
// serialised with a length and connection header of their own. Malformed input yields an empty
// result or an error status, not an exception.
TEST(ApiRequestTest, parsesHeadsAndRefusesWhatIsNoRequest) {
    // Empty pieces between spaces are skipped, so the doubled space doesn't produce an empty
    // target.
    const auto twoSpaces = ApiRequest::parseHead("GET  /api/v1/health HTTP/1.1\r\nHost: x");
    ASSERT_TRUE(twoSpaces);
    EXPECT_EQ(twoSpaces->method, HttpMethod::get);
    EXPECT_EQ(twoSpaces->path, "/api/v1/health");
    // The protocol version may be absent; method and target are enough.
    EXPECT_TRUE(ApiRequest::parseHead("DELETE /mcp"));

    // Names are lower-cased, so X-Foo and x-foo are one header and the later value wins, trimmed
    // of tab and space. A line without a colon is skipped, while an empty name or an empty value
    // is kept.
    const auto headers = ApiRequest::parseHead("POST /a HTTP/1.1\r\nX-Foo: a\r\nx-foo:\tb \r\nno colon here\r\n: empty name\r\nEmpty:");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->headers, (Params{{"x-foo", "b"}, {"", "empty name"}, {"empty", ""}}));
    EXPECT_FALSE(headers->body);

    // Methods are case-sensitive and must be known, a target of question marks alone leaves no
    // path, and the lone lead byte C3 makes the head invalid UTF-8.
    for (const char* bad : {"", "GET", "get /a HTTP/1.1", "BREW /a HTTP/1.1", "GET ? HTTP/1.1", "GET ??? HTTP/1.1",
                            "GET /a HTTP/1.1\r\nX: \xC3"})
        EXPECT_FALSE(ApiRequest::parseHead(bad)) << bad;
}

TEST(ApiRequestTest, splitsTargetsIntoPathAndDecodedQuery) {
    struct Case {
        std::string target;
        std::string path;
        Params query;
    };
    // The path keeps its escapes, so %2F can't turn into a separator before routing. In the query
    // the last duplicate wins, a broken escape such as %zz stays as written and a plus is not a
    // space. Empty pieces are dropped, which makes =abc a name without a value and gives x==y the
    // value =y.
    const std::vector<Case> cases{
        {"/a?a=1&a=2&b", "/a", {{"a", "2"}, {"b", ""}}},
        {"/a?name%20x=%C3%A4", "/a", {{"name x", "\xC3\xA4"}}},
        {"/a?v=50%&w=%zz&x=a+b", "/a", {{"v", "50%"}, {"w", "%zz"}, {"x", "a+b"}}},
        {"/a?=abc&&x==y", "/a", {{"abc", ""}, {"x", "=y"}}},
        {"/a%2Fb?x=1", "/a%2Fb", {{"x", "1"}}},
        {"?p?x=1", "p", {{"x", "1"}}},
        {"/a?", "/a", {}},
    };
    for (const Case& c : cases) {
        auto [path, query] = ApiRequest::parseTarget(c.target);
        EXPECT_EQ(path, c.path) << c.target;
        EXPECT_EQ(query, c.query) << c.target;
    }
}

TEST(ApiResponseTest, serialisesWithLengthConnectionAndADefaultContentType) {
    ApiResponse noContent;
    noContent.statusCode = 204;
    // The reason phrase falls back to Unknown for a code the table lacks; length and content type
    // are written even without a body.
    EXPECT_EQ(noContent.serialize(), "HTTP/1.1 204 Unknown\r\nConnection: close\r\nContent-Length: 0\r\n"
                                     "Content-Type: application/json; charset=utf-8\r\n\r\n");

    ApiResponse image;
    // The handler's own length and connection headers must give way to the computed ones: 999
    // becomes 3, the size of PNG. A value with a line break would start a header of its own, so
    // the whole header is dropped, as are those that are empty or hold a NUL.
    image.headers = {{"Content-Type", "image/png"}, {"content-length", "999"}, {"connection", "keep-alive"},
                     {"X-Split", "a\r\nSet-Cookie: x"}, {"X-Empty", ""}, {"X-Nul", std::string("a\0b", 3)}};
    image.body = "PNG";
    EXPECT_EQ(image.serialize(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\nContent-Type: image/png\r\n\r\nPNG");

    EXPECT_EQ(reasonPhrase(431), "Request Header Fields Too Large");
    EXPECT_EQ(reasonPhrase(503), "Unknown");
    EXPECT_EQ(ApiResponse::error(400, "bad_request", "Caf\xC3\xA9 \"x\"").body,
              R"({"error":{"code":"bad_request","message":"Café \"x\""}})");
    // By default nlohmann's dump throws on the byte FF, so serialising has to ask for replacement,
    // which writes U+FFFD as EF BF BD.
    EXPECT_EQ(ApiResponse::json(200, nlohmann::ordered_json{{"name", "a\xFF"}}).body, "{\"name\":\"a\xEF\xBF\xBD\"}")
        << "invalid UTF-8 is replaced, never a lost body";
}

TEST(ApiRouterTest, matchesPatternsSegmentBySegment) {
    struct Case {
        std::string pattern;
        std::string path;
        std::optional<Params> expected;
    };
    // Captured values stay undecoded, and doubled or trailing slashes add no segment. An empty map
    // means a match without parameters, whereas nullopt means no match.
    const std::vector<Case> cases{
        {"/api/v1/documents/:id/text", "/api/v1/documents/12345/text", Params{{"id", "12345"}}},
        {"/api/v1/documents/:id/text", "/api/v1/documents/a%2Fb/text", Params{{"id", "a%2Fb"}}},
        {"/api/v1/documents/:id/text", "/api/v1//documents/12345/text/", Params{{"id", "12345"}}},
        {"/api/v1/documents/:id/text", "/api/v1/documents/12345", std::nullopt},
        {"/api/v1/health", "/api/v1/Health", std::nullopt},
        {"/api/v1/health", "/api/v1/health", Params{}},
    };
    for (const Case& c : cases) EXPECT_EQ(ApiRouter::matchPathPattern(c.pattern, c.path), c.expected) << c.path;
}

TEST(ApiRouterTest, theFirstMatchingRouteAnswersAndOtherRequestsGet404) {
    ApiRouter router;
    auto answer = [](std::string text) {
        // The text is captured by value because the router keeps the handler after answer has
        // returned.
        return [text](const ApiRequest& request) {
            ApiResponse r;
            r.body = text + (request.pathParameters.empty() ? "" : ":" + request.pathParameters.at("id"));
            return r;
        };
    };
    // Must be added before the :id route, which fits this path too and would answer
    // metadata:by-path.
    router.add(HttpMethod::get, "/api/v1/documents/by-path", answer("by-path"));
    router.add(HttpMethod::get, "/api/v1/documents/:id", answer("metadata"));
    router.add(HttpMethod::delete_, "/api/v1/documents/:id", answer("remove"));
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and not fit the handler type.
    router.add(HttpMethod::post, "/api/v1/boom", [](const ApiRequest&) -> ApiResponse { throw std::runtime_error("x"); });

    auto handle = [&](HttpMethod method, std::string path) {
        ApiRequest request;
        request.method = method;
        request.path = std::move(path);
        return router.handle(request);
    };
    EXPECT_EQ(handle(HttpMethod::get, "/api/v1/documents/by-path").body, "by-path");
    EXPECT_EQ(handle(HttpMethod::get, "/api/v1/documents/42").body, "metadata:42");
    EXPECT_EQ(handle(HttpMethod::delete_, "/api/v1/documents/42").body, "remove:42");
    // The path is known under other methods, so the answer is 405 with those methods in the order
    // they were added, not 404.
    const auto patch = handle(HttpMethod::patch, "/api/v1/documents/42");
    EXPECT_EQ(patch.statusCode, 405);
    EXPECT_EQ(patch.headers.at("Allow"), "GET, DELETE");
    const auto unknown = handle(HttpMethod::get, "/api/v1/documents/42/nothing");
    EXPECT_EQ(unknown.statusCode, 404);
    EXPECT_EQ(unknown.body, R"({"error":{"code":"not_found","message":"No route for GET /api/v1/documents/42/nothing"}})");
    EXPECT_EQ(handle(HttpMethod::post, "/api/v1/boom").statusCode, 500) << "a throwing handler can't end the process";

    // The by-path route doesn't fit /7, so GET comes from the :id route alone.
    EXPECT_EQ(router.allowedMethods("/api/v1/documents/7"), (std::vector{HttpMethod::get, HttpMethod::delete_}));
    EXPECT_TRUE(router.allowedMethods("/api/v1/nothing").empty());
    EXPECT_EQ(ApiResponse::methodNotAllowed(router.allowedMethods("/api/v1/documents/7")).headers.at("Allow"),
              "GET, DELETE");
}

} // namespace
} // namespace trovix::api
