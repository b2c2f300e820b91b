// The real server over real sockets on loopback: what each kind of request is
// answered with, one request per connection, handlers off the I/O thread,
// the read limits and time-outs, the connection cap, the port fallback, and
// start and stop.
#include "TestApi.hpp"

#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/api/internal/RefusedRequestLog.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace trovix::api {
namespace {

using testing::TestApi;
using testsupport::parseRawHttpResponse;
using testsupport::RawHttpConnection;

// Builds the exact bytes of an error answer, for whole-body comparison. ordered_json keeps the
// order of insertion, so "code" comes before "message"; plain nlohmann::json would sort the keys,
// which happens to give the same order here but would not for every pair. errorBody("not_found",
// "x") gives {"error":{"code":"not_found","message":"x"}}.
std::string errorBody(std::string_view code, std::string_view message) {
    return nlohmann::ordered_json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// GoogleTest builds a new fixture for each test, so every test begins with its own running server
// and shares no log, clock or settings with another. Tests that need other limits or ports reset
// api.server first and start again with changed options.
class ApiServerTest : public ::testing::Test {
protected:
    ApiServerTest() { api.start(); }
    TestApi api;
};

TEST_F(ApiServerTest, answersEachKindOfRequestAsSpecified) {
    // Read after the fixture has started the server, so the Host header carries the port that was
    // really bound and not a fixed one.
    const std::string port = std::to_string(api.port());
    const std::string bearer = "Authorization: Bearer " + api.token + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // The default initialisers let a row stop after the status. An empty allow is skipped like an
    // empty body, so a row can't express "no Allow header".
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string body = {}; // empty: not checked
        std::string allow = {};
    };
    // Many rows fix which check wins. OPTIONS without a token gets 405, not 401; a missing Host
    // gets 403 although the token is right; "Content-Length: +2" counts as a length, so the
    // request reaches routing and gets 404. The size rows send no body at all, so their answer
    // must come from the head alone. 16777217 is 16 * 1024 * 1024 + 1, one byte over, while
    // 104857600 is exactly the POST upload limit and is still refused for PUT.
    const std::vector<Case> cases{
        {"health needs no token", "GET /api/v1/health HTTP/1.1\r\n" + host + "\r\n", 200},
        {"info needs the token", "GET /api/v1/info HTTP/1.1\r\n" + host + "\r\n", 401,
         errorBody("unauthorized", "Missing or invalid authorization token")},
        {"wrong token", "GET /api/v1/info HTTP/1.1\r\n" + host + "Authorization: Bearer " + api.token.substr(0, 63) + "\r\n\r\n",
         401, errorBody("unauthorized", "Missing or invalid authorization token")},
        {"lower-case bearer", "GET /api/v1/info HTTP/1.1\r\n" + host + "Authorization: bearer " + api.token + "\r\n\r\n",
         401},
        {"two spaces after Bearer", "GET /api/v1/info HTTP/1.1\r\n" + host + "Authorization: Bearer  " + api.token + "\r\n\r\n",
         401},
        {"health with a trailing slash is not exempt", "GET /api/v1/health/ HTTP/1.1\r\n" + host + "\r\n", 401},
        {"foreign host", "GET /api/v1/health HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403,
         errorBody("forbidden", "Request rejected: Host header does not address this machine.")},
        {"missing host", "GET /api/v1/health HTTP/1.1\r\n" + bearer + "\r\n", 403},
        {"foreign origin", "GET /api/v1/health HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n\r\n", 403,
         errorBody("forbidden", "Request rejected: cross-origin request.")},
        {"null origin", "GET /api/v1/health HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403},
        {"loopback origin", "GET /api/v1/health HTTP/1.1\r\n" + host + "Origin: http://localhost:3000\r\n\r\n", 200},
        {"OPTIONS on a served path, without token", "OPTIONS /api/v1/health HTTP/1.1\r\n" + host + "\r\n", 405,
         errorBody("bad_request", "Method not allowed"), "GET"},
        {"HEAD on a GET path", "HEAD /api/v1/status HTTP/1.1\r\n" + host + "\r\n", 405, "", "GET"},
        {"OPTIONS on an unknown path", "OPTIONS /api/v1/nothing HTTP/1.1\r\n" + host + "\r\n", 404,
         errorBody("not_found", "Resource not found")},
        {"unknown route", "GET /api/v1/nothing HTTP/1.1\r\n" + host + bearer + "\r\n", 404,
         errorBody("not_found", "No route for GET /api/v1/nothing")},
        {"known path, other method", "POST /api/v1/status HTTP/1.1\r\n" + host + bearer + "\r\n", 405,
         errorBody("bad_request", "Method not allowed"), "GET"},
        {"a path of several methods, another one", "DELETE /api/v1/settings/search HTTP/1.1\r\n" + host + bearer + "\r\n",
         405, "", "GET, PATCH"},
        {"two Host headers", "GET /api/v1/health HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400,
         errorBody("bad_request", "Malformed HTTP request")},
        {"two Host headers, the same twice", "GET /api/v1/health HTTP/1.1\r\n" + host + "host: 127.0.0.1:" + port + "\r\n\r\n",
         400, errorBody("bad_request", "Malformed HTTP request")},
        {"unknown method", "BREW /api/v1/health HTTP/1.1\r\n" + host + "\r\n", 400,
         errorBody("bad_request", "Malformed HTTP request")},
        {"target of question marks only", "GET ?? HTTP/1.1\r\n" + host + "\r\n", 400},
        {"invalid UTF-8 in the head", "GET /api/v1/health HTTP/1.1\r\n" + host + "X-Name: \xff\xfe\r\n\r\n", 400},
        {"chunked body", "POST /api/v1/search HTTP/1.1\r\n" + host + bearer + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         411, errorBody("bad_request", "Chunked transfer encoding is not supported — send Content-Length")},
        {"negative Content-Length", "POST /api/v1/search HTTP/1.1\r\n" + host + bearer + "Content-Length: -1\r\n\r\n", 400,
         errorBody("bad_request", "Invalid Content-Length")},
        {"Content-Length with letters", "POST /api/v1/search HTTP/1.1\r\n" + host + bearer + "Content-Length: 12a\r\n\r\n",
         400, errorBody("bad_request", "Invalid Content-Length")},
        {"Content-Length with a plus sign", "POST /api/v1/x HTTP/1.1\r\n" + host + bearer + "Content-Length: +2\r\n\r\nhi",
         404, errorBody("not_found", "No route for POST /api/v1/x")},
        {"body above 16 MiB", "POST /api/v1/search HTTP/1.1\r\n" + host + bearer + "Content-Length: 16777217\r\n\r\n", 413,
         errorBody("payload_too_large", "Body of 16777217 bytes exceeds the limit of 16777216 bytes")},
        {"upload limit is 100 MiB for POST", "POST /api/v1/documents/upload HTTP/1.1\r\n" + host + bearer + "Content-Length: 104857601\r\n\r\n",
         413, errorBody("payload_too_large", "Body of 104857601 bytes exceeds the limit of 104857600 bytes")},
        {"the same path with PUT has 16 MiB", "PUT /api/v1/documents/upload HTTP/1.1\r\n" + host + bearer + "Content-Length: 104857600\r\n\r\n",
         413, errorBody("payload_too_large", "Body of 104857600 bytes exceeds the limit of 16777216 bytes")},
        {"POST /mcp without JSON content type", "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n\r\n", 400,
         errorBody("bad_request", "MCP expects Content-Type: application/json.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = api.exchange(c.request);
        EXPECT_EQ(response.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body);
        }
        // Holds for every row, successes included: no answer offers to keep the connection for
        // another request.
        EXPECT_EQ(response.header("connection"), "close");
        if (!c.allow.empty()) {
            EXPECT_EQ(response.header("allow"), c.allow);
        }
        // Refusals are JSON whichever stage produced them, be it head parsing, host check, token
        // check or routing. HEAD is included: its header describes a body that isn't sent.
        if (c.status != 200) {
            EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
        }
    }
    // The log is searched as a whole, because other rows write refusals too and their number would
    // shift any fixed position. A missing Host is logged as an empty value between the quotes.
    const auto logs = api.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[api] Abgelehnt: fremder Host-Header 'evil.example:" + port + "' (DNS-Rebinding-Schutz)"),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[api] Abgelehnt: fremder Host-Header '' (DNS-Rebinding-Schutz)"),
              logs.end());
    // The client has its answer before the server has finished with the connection, so the count
    // is waited for and not read once.
    EXPECT_TRUE(api.waitForOpenConnections(0)) << "every connection ends";
}

TEST_F(ApiServerTest, mcpWithoutBearerIsRefusedBeforeItsBodyIsRead) {
    // The head announces a body that never comes: the refusal can't wait for it.
    RawHttpConnection connection(api.port());
    connection.send(api.request("POST", "/mcp", "Content-Type: application/json\r\nContent-Length: 100000\r\n", "",
                                /*withToken=*/false));
    const auto response = parseRawHttpResponse(connection.readToEnd());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    // The refusal for /mcp has a shape of its own: "error" is a plain string and not an object
    // with code and message, and the content type names no charset. errorBody can't be used for
    // it.
    EXPECT_EQ(response->body, R"({"error":"Missing or invalid Bearer token"})");
    EXPECT_EQ(response->header("content-type"), "application/json");
    // Asserted before the next line indexes element 0, which must exist. The event also shows that
    // a missing header is told apart in the diagnostics, while the client only reads "Missing or
    // invalid".
    ASSERT_EQ(api.diagnostics.recentEvents(1).size(), 1u);
    EXPECT_EQ(api.diagnostics.recentEvents(1)[0].detail, "Anfrage ohne Authorization-Header");

    // With the token the request goes on to its (not yet registered) handler.
    const auto routed = api.exchange(api.request("POST", "/mcp", "Content-Type: application/json\r\nContent-Length: 2\r\n", "{}"));
    EXPECT_EQ(routed.status, 404);
}

TEST_F(ApiServerTest, expectContinueGetsTheInterimAnswerOnlyWhenTheBodyIsStillMissing) {
    {
        RawHttpConnection connection(api.port());
        // Sends the head alone and then waits for the interim answer. Sending the body before that
        // answer was read would let the server find it already there and leave the interim answer
        // out, which is the second half of this test.
        connection.send(api.request("POST", "/api/v1/search", "Expect: 100-continue\r\nContent-Length: 5\r\n"));
        const std::string interim = connection.readUntil("\r\n\r\n");
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
        connection.send("hello");
        // The text read to the end includes the interim answer already taken by readUntil, which
        // is why `all` starts with it, and the parser steps over it to the final response. The
        // status is 400 because "hello" is not valid JSON.
        const std::string all = connection.readToEnd();
        const auto final = parseRawHttpResponse(all);
        ASSERT_TRUE(final);
        EXPECT_EQ(final->status, 400);
        EXPECT_TRUE(all.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\n"));
    }
    RawHttpConnection connection(api.port());
    // Head and body go out in one send, so nothing is missing when the head has been read, and the
    // first line received is already the final status.
    connection.send(api.request("POST", "/api/v1/search", "Expect: 100-continue\r\nContent-Length: 5\r\n", "hello"));
    EXPECT_TRUE(connection.readToEnd().starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

TEST_F(ApiServerTest, aBodyIsFramedOneWayOnlyOrTheRequestIsRefusedAndTheConnectionClosed) {
    struct Case {
        std::string name;
        std::string headers;
        int status;
        std::string body;
    };
    // The path has no route, so this 404 is the sign that the framing was accepted: the request
    // passed the length checks and went on to routing. A 400 means it was refused before that.
    const std::string noRoute = errorBody("not_found", "No route for POST /api/v1/x");
    const std::string invalidLength = errorBody("bad_request", "Invalid Content-Length");
    const std::string bothFramings =
        errorBody("bad_request", "Transfer-Encoding together with Content-Length is not accepted — send Content-Length alone");
    // The body sent is always "hi", two bytes. Equal lengths collapse to one, also as a list or
    // with a plus sign; differing ones are refused in either order, so neither "first wins" nor
    // "last wins" can pass. With Transfer-Encoding beside a length the answer is 400 with its own
    // message, not the 411 that chunked alone gets.
    const std::vector<Case> cases{
        {"the same length twice is one length", "Content-Length: 2\r\ncontent-length: 2\r\n", 404, noRoute},
        {"a list of the same length", "Content-Length: 2, 2\r\n", 404, noRoute},
        {"the same length, once with a plus sign", "Content-Length: 2\r\nContent-Length: +2\r\n", 404, noRoute},
        {"two lengths, the longer first", "Content-Length: 5\r\nContent-Length: 2\r\n", 400, invalidLength},
        {"two lengths, the shorter first", "Content-Length: 2\r\nContent-Length: 5\r\n", 400, invalidLength},
        {"a list of two lengths", "Content-Length: 2, 5\r\n", 400, invalidLength},
        {"a list with an empty element", "Content-Length: 2,\r\n", 400, invalidLength},
        {"a coding other than chunked with a length", "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", 400, bothFramings},
        {"chunked with a length", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", 400, bothFramings},
        {"a length before chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400, bothFramings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpConnection connection(api.port());
        connection.send(api.request("POST", "/api/v1/x", c.headers, "hi"));
        const auto response = parseRawHttpResponse(connection.readToEnd());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->header("connection"), "close");
        // Closing matters after a framing error: with the end of the body in doubt, the bytes left
        // over must not be taken for the start of another request.
        EXPECT_TRUE(connection.closedByServer());
    }
}

TEST_F(ApiServerTest, assemblesARequestSentInSmallPiecesAndAnswersOnlyTheFirstOfPipelinedRequests) {
    RawHttpConnection connection(api.port());
    const std::string first = api.request("GET", "/api/v1/health");
    // One send per byte, so the end of the head can arrive split at any point, even inside
    // "\r\n\r\n". Each send is asserted because the server must keep the connection open until the
    // head is complete.
    for (char c : first) ASSERT_TRUE(connection.send(std::string_view(&c, 1)));
    // The result is not asserted: the first request is complete by now, so the server may already
    // be answering and closing.
    connection.send(api.request("GET", "/api/v1/info"));
    const std::string all = connection.readToEnd();
    EXPECT_TRUE(all.starts_with("HTTP/1.1 200 OK\r\n"));
    // The search starts at index 1 to pass over the status line at index 0; any hit after that
    // would be a second response.
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << "one response per connection";
    EXPECT_NE(all.find("\"status\":\"ok\""), std::string::npos);
}

TEST_F(ApiServerTest, aHandlerThatWaitsHoldsUpNoOtherConnection) {
    // The diagnostics handler waits for the main thread, which is kept busy.
    testing::MainThreadBlock mainThread;
    auto waiting = std::async(std::launch::async, [this] { return api.get("/api/v1/diagnostics"); });

    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.get("/api/v1/health").status, 200);
    // A wait of zero seconds only looks: timeout means the diagnostics answer is still outstanding
    // after five other requests were served, so those did not simply run after it.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Has to come before waiting.get(), which blocks until the handler has had its turn on the
    // main thread.
    mainThread.release();
    const auto diagnostics = waiting.get();
    EXPECT_EQ(diagnostics.status, 200);
    EXPECT_EQ(nlohmann::json::parse(diagnostics.body)["responsiveness"]["main_thread_responsive"], true);
}

TEST_F(ApiServerTest, headsUpTo64KiBAreReadAndLongerOnesRefused) {
    const std::string start = api.request("GET", "/api/v1/health");
    const std::string prefix = start.substr(0, start.size() - 2); // without the blank line
    const std::string filler = "X-Fill: ";
    // Returns a head of exactly `size` bytes, counted without the "\r\n\r\n" that callers append.
    // With 100 bytes of prefix and filler name, for example, 65536 adds 65436 letters. `size` must
    // not be below the length of prefix and filler, because the unsigned subtraction would wrap to
    // a huge count.
    auto headOfSize = [&](std::size_t size) {
        std::string head = prefix + filler;
        head += std::string(size - head.size(), 'a');
        return head;
    };
    // 65536 is 64 * 1024. The four bytes of the ending come on top and the request still passes,
    // so the limit counts the head without its blank line; one more letter is enough for 431.
    EXPECT_EQ(api.exchange(headOfSize(65536) + "\r\n\r\n").status, 200);
    const auto tooLarge = api.exchange(headOfSize(65537) + "\r\n\r\n");
    EXPECT_EQ(tooLarge.status, 431);
    EXPECT_EQ(tooLarge.reason, "Request Header Fields Too Large");
    EXPECT_EQ(tooLarge.body, errorBody("bad_request", "Request headers exceed limit"));
    // No blank line at all: refused as soon as the buffer passes the limit.
    EXPECT_EQ(api.exchange(headOfSize(70000)).status, 431);
}

TEST_F(ApiServerTest, aSlowClientIsDisconnectedWithoutAnswerOnceItsTimeRunsOut) {
    RawHttpConnection connection(api.port());
    connection.send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"); // no blank line yet
    // The clock may move only once the server counts the connection. Advanced earlier, the time
    // would pass before the connection's own limit had begun to run.
    ASSERT_TRUE(api.waitForOpenConnections(1));
    // The steps bracket the limit: at 29 seconds the connection is still open, at 29 + 2 = 31 it
    // is closed. The clock is the test's own, so no real time is spent waiting.
    api.time.advance(29);
    EXPECT_EQ(api.server->openConnections(), 1u) << "still within the time";
    api.time.advance(2);
    EXPECT_EQ(connection.readToEnd(), "") << "closed without a response";
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_TRUE(api.waitForOpenConnections(0));
}

TEST_F(ApiServerTest, atTheCapAConnectionWaitingForItsHeadOrLingeringMakesRoomAndOthersAreNeverCut) {
    // The fixture's server is destroyed before another is started with a cap of two, small enough
    // to fill by hand.
    api.server.reset();
    auto options = api.options();
    options.limits.maxConnections = 2;
    api.start(std::move(options));

    { // Connections that don't finish their head can't keep out a whole
      // request: once one has waited the floor, the one that has waited
      // longest goes without an answer. Before, a newcomer is answered busy.
        RawHttpConnection oldest(api.port());
        oldest.send("GET /api/v1/health HTTP/1.1\r\n");
        // Waiting after each connection fixes the order in which the server sees them. Without it
        // "oldest" and "newer" could arrive the other way round and the wrong one would be closed.
        ASSERT_TRUE(api.waitForOpenConnections(1));
        RawHttpConnection newer(api.port());
        ASSERT_TRUE(api.waitForOpenConnections(2));
        const auto busy = api.exchange(api.request("GET", "/api/v1/health"));
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.header("retry-after"), "1");
        // The refused connection counts until the server has closed it.
        ASSERT_TRUE(api.waitForOpenConnections(2));
        // Both connections have now waited the floor, yet only one is closed, and it is the older.
        // The newcomer takes its place, is answered and leaves, so one connection remains:
        // `newer`, which has not sent a byte so far.
        api.time.advance(platform::toSeconds(api.options().limits.headFloor));
        EXPECT_EQ(api.exchange(api.request("GET", "/api/v1/health")).status, 200);
        EXPECT_EQ(oldest.readToEnd(), "");
        EXPECT_TRUE(oldest.closedByServer());
        ASSERT_TRUE(api.waitForOpenConnections(1));
        newer.send(api.request("GET", "/api/v1/health"));
        EXPECT_TRUE(newer.readToEnd().starts_with("HTTP/1.1 200 OK")) << "the newer one was kept";
    }
    ASSERT_TRUE(api.waitForOpenConnections(0));

    { // Nor can answered connections that their clients keep open: the one
      // that has lingered longest after its answer goes.
        std::vector<std::unique_ptr<RawHttpConnection>> answered;
        for (int i = 0; i < 2; ++i) {
            answered.push_back(std::make_unique<RawHttpConnection>(api.port()));
            answered.back()->send(api.request("GET", "/api/v1/health"));
            EXPECT_TRUE(answered.back()->readToEnd().starts_with("HTTP/1.1 200 OK"));
        }
        ASSERT_TRUE(api.waitForOpenConnections(2));
        // The clock was not moved, so a lingering connection makes room at once, without the floor
        // that applies to unfinished heads. Afterwards one is left: of three, the longest
        // lingering was closed and the newcomer has ended.
        EXPECT_EQ(api.exchange(api.request("GET", "/api/v1/health")).status, 200);
        EXPECT_TRUE(api.waitForOpenConnections(1));
    }
    ASSERT_TRUE(api.waitForOpenConnections(0));

    // Connections past their head are never cut short: with only such ones
    // at the cap, another is answered busy.
    std::vector<std::unique_ptr<RawHttpConnection>> bodies;
    for (int i = 0; i < 2; ++i) {
        bodies.push_back(std::make_unique<RawHttpConnection>(api.port()));
        // Two of the five announced bytes. The head is complete, which puts the connection beyond
        // the reach of the rule that makes room.
        bodies.back()->send(api.request("POST", "/api/v1/search", "Content-Length: 5\r\n") + "he");
    }
    ASSERT_TRUE(api.waitForOpenConnections(2));
    const auto refused = api.exchange(api.request("GET", "/api/v1/health"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.reason, "Unknown");
    EXPECT_EQ(refused.header("retry-after"), "1");
    for (auto& body : bodies) {
        // "he" and "llo" make the five bytes of "hello", which is not JSON. The 400 therefore
        // proves that the waiting body was read in full and handed on; a connection cut short
        // would give no status line.
        body->send("llo");
        EXPECT_TRUE(body->readToEnd().starts_with("HTTP/1.1 400 Bad Request")) << "the body was read and handled";
    }
}

// Keyless clients re-opening as fast as they are closed: at the cap each
// newcomer closes a connection that has waited the floor for its head, and
// is answered busy once none has; a client that sends its head in two
// writes meanwhile is never the one closed, round after round.
TEST_F(ApiServerTest, anHonestClientIsNeverTheOneCutInAChurningFlood) {
    api.server.reset();
    auto options = api.options();
    constexpr std::size_t cap = 4;
    options.limits.maxConnections = cap;
    // Taken before `options` is moved into start(), after which its contents must not be relied
    // on.
    const double floor = platform::toSeconds(options.limits.headFloor);
    api.start(std::move(options));
    std::vector<std::unique_ptr<RawHttpConnection>> held; // the flood's, oldest first
    // These connections send nothing, so the server waits for their heads. The vector keeps them
    // in order of opening, and the checks below rely on the front being the oldest.
    for (std::size_t i = 0; i < cap; ++i) held.push_back(std::make_unique<RawHttpConnection>(api.port()));
    ASSERT_TRUE(api.waitForOpenConnections(cap));
    const std::string request = api.request("GET", "/api/v1/health");
    // One round with a cap of 4: the honest client displaces the first held connection, leaving
    // three. Five newcomers follow; three of them displace those three and go into `next`, the
    // last two find none to displace and get 503. When the honest client is done three are open,
    // and one more brings the flood back to four for the next round.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        api.time.advance(floor); // the flood's connections have waited the floor now
        std::vector<std::unique_ptr<RawHttpConnection>> next;
        {
            RawHttpConnection honest(api.port());
            // Twenty bytes end inside the version, at "GET /api/v1/health H", so the server has an
            // unfinished head until the rest is sent after the flood's newcomers.
            honest.send(request.substr(0, 20));
            // Reading to the end also keeps the steps in order: it returns only when the server
            // has closed the oldest, so the honest client has its place before the first newcomer
            // connects.
            EXPECT_EQ(held.front()->readToEnd(), "") << "the oldest made room for it";
            held.erase(held.begin());
            // Runs cap + 1 times, two more than there are connections left to displace, so that
            // both outcomes occur in every round.
            for (std::size_t i = 0; i <= cap; ++i) {
                auto newcomer = std::make_unique<RawHttpConnection>(api.port());
                if (!held.empty()) { // room made by the next oldest of the flood
                    EXPECT_EQ(held.front()->readToEnd(), "");
                    held.erase(held.begin());
                    next.push_back(std::move(newcomer));
                } else { // none has waited the floor but the honest one, which is kept
                    const auto answer = parseRawHttpResponse(newcomer->readToEnd());
                    ASSERT_TRUE(answer);
                    EXPECT_EQ(answer->status, 503);
                    EXPECT_EQ(answer->header("retry-after"), "1");
                }
            }
            honest.send(request.substr(20));
            const auto answer = parseRawHttpResponse(honest.readToEnd());
            ASSERT_TRUE(answer) << "cut";
            EXPECT_EQ(answer->status, 200);
        }
        // The flood fills the place the honest client left.
        ASSERT_TRUE(api.waitForOpenConnections(cap - 1));
        next.push_back(std::make_unique<RawHttpConnection>(api.port()));
        ASSERT_TRUE(api.waitForOpenConnections(cap));
        held = std::move(next);
    }
}

TEST_F(ApiServerTest, theHostCheckFollowsTheLanSettingOnEveryRequest) {
    // Host and Origin are two different LAN addresses. With LAN access on, this Host is accepted
    // by itself, so the 403 for this request can only be due to the Origin.
    const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 192.168.1.20:" + std::to_string(api.port()) +
                                "\r\nOrigin: http://192.168.1.30\r\n\r\n";
    const std::string withoutOrigin = "GET /api/v1/health HTTP/1.1\r\nHost: 192.168.1.20\r\n\r\n";
    EXPECT_EQ(api.exchange(withoutOrigin).status, 403);
    // Changed while the server runs and without a restart: the very next request must already see
    // it.
    api.settings.set(SettingsKeys::apiServerAllowLanKey, true);
    EXPECT_EQ(api.exchange(withoutOrigin).status, 200);
    EXPECT_EQ(api.exchange(request).status, 403) << "a foreign origin stays refused";
    EXPECT_EQ(api.server->host(), "127.0.0.1") << "the bind address was fixed when the server was made";
}

TEST_F(ApiServerTest, fallsBackToTheNextFreePortAndReportsTheBoundOneInInfo) {
    api.server.reset();
    auto options = api.options();
    // Holds the first default port before the server starts, so binding it fails and the second
    // one is tried. `options` is passed to start() as a copy, because its ports are read again
    // below.
    testsupport::LoopbackListener taken(options.defaultPorts[0]);
    api.start(options);
    EXPECT_EQ(api.port(), options.defaultPorts[1]);

    const auto info = nlohmann::json::parse(api.get("/api/v1/info").body);
    EXPECT_EQ(info["bundle_id"], "software.velmar.trovix");
    EXPECT_EQ(info["port"], options.defaultPorts[1]);
    const auto logs = api.logs();
    // Compared by its beginning only; the reason after the colon is left out of the check. The
    // line for the port that was bound is compared in full.
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [&](const std::string& line) {
                               return line.starts_with("[api] Port " + std::to_string(options.defaultPorts[0]) +
                                                       " nicht verfügbar: ");
                           }),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[api] Läuft auf 127.0.0.1:" + std::to_string(options.defaultPorts[1])),
              logs.end());
}

TEST_F(ApiServerTest, withEveryPortTakenItStaysWithoutListenerAndSaysSo) {
    api.server.reset();
    auto options = api.options();
    testsupport::LoopbackListener a(options.defaultPorts[0]), b(options.defaultPorts[1]), c(options.defaultPorts[2]);
    api.start(options);
    // Port 0 stands for "not listening", the same value actualPort() gives after stop().
    EXPECT_EQ(api.port(), 0);
    std::string list;
    // Joins the ports in the order they are tried, with a separator before each but the first:
    // 44477, 44478 and 44479 would give "44477, 44478, 44479".
    for (auto port : options.defaultPorts) list += (list.empty() ? "" : ", ") + std::to_string(port);
    EXPECT_EQ(api.logs().back(), "[api] Kein Port verfügbar (" + list + ")");
}

TEST_F(ApiServerTest, stopEndsListeningButLetsAnAcceptedRequestFinish) {
    // Kept in a variable because the server reports 0 once it has stopped, while the port is still
    // needed to show that connecting fails and that a restart binds it again.
    const std::uint16_t port = api.port();
    RawHttpConnection accepted(port);
    // The client's connect can succeed before the server has accepted. Stopping at that moment
    // could drop the connection along with the listener, so the test waits until it is counted.
    ASSERT_TRUE(api.waitForOpenConnections(1));
    api.server->stop();
    EXPECT_EQ(api.server->actualPort(), 0);
    EXPECT_THROW(RawHttpConnection{port}, std::runtime_error);

    accepted.send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(accepted.readToEnd().starts_with("HTTP/1.1 200 OK"));

    api.server->start();
    EXPECT_EQ(api.server->actualPort(), port);
    EXPECT_EQ(api.get("/api/v1/health").status, 200);
}

TEST_F(ApiServerTest, theAnswerToHeadIsItsHeadAlone) {
    RawHttpConnection connection(api.port());
    connection.send("HEAD /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string all = connection.readToEnd();
    const auto response = parseRawHttpResponse(all);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    EXPECT_EQ(response->header("allow"), "GET");
    // Nothing follows the blank line. A body sent in answer to HEAD would be read by a client as
    // the start of the next response.
    EXPECT_TRUE(all.ends_with("\r\n\r\n")) << all;
    // The length is the one of the body the answer leaves out.
    EXPECT_EQ(response->header("content-length"), std::to_string(errorBody("bad_request", "Method not allowed").size()));
}

TEST_F(ApiServerTest, aHostWithMoreThanHostAndPortIsForeign) {
    // The first two begin like a local address, but in a URL the part before "@" is user
    // information and the host is evil.com. A check of the beginning alone would let them pass, so
    // the whole value must be a host with an optional port. The loop variable is a copy because
    // each literal is turned into a std::string.
    for (const std::string host : {"127.0.0.1:80@evil.com", "localhost@evil.com", "127.0.0.1/x", "local host"}) {
        const auto response = api.exchange("GET /api/v1/health HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_EQ(response.status, 403) << host;
    }
    const auto origin = api.exchange(api.request("GET", "/api/v1/health", "Origin: http://127.0.0.1:80@evil.com\r\n"));
    EXPECT_EQ(origin.status, 403);
}

TEST_F(ApiServerTest, refusedValuesReachTheLogShortAndOnOneLine) {
    // The line feed would begin a new line in the log, and what follows it looks like an entry the
    // server wrote itself.
    const std::string forged = "x\n[2026-12-17 00:00:00.000] [api] Server gestoppt (forged)";
    // 65000 letters keep the head under its limit of 65536 bytes; a longer value would be answered
    // 431 and never reach the host check.
    EXPECT_EQ(api.exchange("GET /api/v1/health HTTP/1.1\r\nHost: " + std::string(65000, 'h') + "\r\n\r\n").status, 403);
    EXPECT_EQ(api.exchange(api.request("GET", "/api/v1/health", "Origin: http://" + forged + "\r\n")).status, 403);
    const auto logs = api.logs();
    ASSERT_GE(logs.size(), 2u);
    // The Host request was sent first, so its line is the last but one. The size check above keeps
    // this index from wrapping below zero.
    const std::string& host = logs[logs.size() - 2];
    // The value is cut after 200 letters and its full length is added, so the reader of the log
    // can tell that it was shortened and by how much.
    EXPECT_TRUE(host.starts_with("[api] Abgelehnt: fremder Host-Header '" + std::string(200, 'h') + "… (65000 bytes)'"))
        << host.substr(0, 300);
    EXPECT_LT(host.size(), 300u);
    // The line feed appears as a backslash and an "n", two visible characters, so the forged text
    // stays inside the quotes of one entry.
    EXPECT_EQ(logs.back(), "[api] Abgelehnt: fremder Origin 'http://x\\n[2026-12-17 00:00:00.000] [api] Server "
                           "gestoppt (forged)'");
}

TEST_F(ApiServerTest, refusedRequestsWriteABoundedNumberOfLinesAndTheSummarySaysHowMany) {
    // Any client that reaches the port can be refused, as often as it likes:
    // with local-network access on, a peer without the token.
    api.settings.set(SettingsKeys::apiServerAllowLanKey, true);
    // Takes the log anew at each call, so the count reflects the moment it is asked for.
    const auto refusedLines = [&] {
        const auto logs = api.logs();
        return std::count_if(logs.begin(), logs.end(),
                             [](const std::string& line) { return line.starts_with("[api] Abgelehnt: "); });
    };
    const auto before = api.logs().size();
    for (int i = 0; i < 150; ++i) {
        // Every origin is different, so the bound can't come from merging equal lines; it has to
        // count refusals.
        const auto origin = "Origin: https://evil" + std::to_string(i) + ".example\r\n";
        ASSERT_EQ(api.exchange(api.request("GET", "/api/v1/health", origin, "", /*withToken=*/false)).status, 403);
    }
    // A second kind of refusal, which shares the same allowance of lines. The content type is
    // checked before the token, hence 400 and not 401.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(api.exchange(api.request("POST", "/mcp", "Content-Type: text/plain\r\n", "", false)).status, 400);
    EXPECT_EQ(refusedLines(), static_cast<long>(RefusedRequestLog::linesPerInterval));
    EXPECT_EQ(api.logs().size() - before, RefusedRequestLog::linesPerInterval) << "nothing else is written meanwhile";
    EXPECT_EQ(api.get("/api/v1/status").status, 200) << "a request with the token is served all the while";

    // Moves the clock to the end of the interval, when the summary is due. 150 + 50 = 200 refusals
    // minus the 190 reported as not logged leaves the 10 lines written one by one.
    api.time.advance(RefusedRequestLog::summaryInterval);
    EXPECT_EQ(api.logs().back(),
              "[api] Abgelehnte Anfragen in den letzten 60 s: 0 mit fremdem Host-Header, 150 mit fremdem Origin, 50 an "
              "/mcp ohne Content-Type application/json; 190 davon nicht einzeln protokolliert");
    // The next interval logs its first refusals one by one again.
    ASSERT_EQ(api.exchange(api.request("GET", "/api/v1/health", "Origin: https://late.example\r\n", "", false)).status,
              403);
    EXPECT_EQ(api.logs().back(), "[api] Abgelehnt: fremder Origin 'https://late.example'");
    // An interval whose refusals were all logged needs no summary.
    const auto settled = api.logs().size();
    api.time.advance(RefusedRequestLog::summaryInterval);
    EXPECT_EQ(api.logs().size(), settled);
}

TEST_F(ApiServerTest, queriesAndBodiesAreBoundedBeforeAnyWork) {
    // Returns status and message as a pair, so one comparison covers both and a failure prints
    // both. Content-Length is taken from the body, which keeps the framing right for every size
    // used here.
    const auto post = [&](const std::string& body) {
        const auto response = api.exchange(api.request(
            "POST", "/api/v1/search",
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body));
        return std::make_pair(response.status, nlohmann::json::parse(response.body, nullptr, false)["error"]["message"]);
    };
    const std::string longQuery(maxQueryBytes + 1, 'a');
    EXPECT_EQ(post(nlohmann::json{{"query", longQuery}}.dump()),
              std::make_pair(400, nlohmann::json("Query too long: 4097 bytes; at most 4096 bytes are searched")));
    // 1e400 is valid JSON but far above the largest double, about 1.8e308. The message has to name
    // the field as well as the number.
    EXPECT_EQ(post(R"({"query":"rechnung","limit":1e400})"),
              std::make_pair(400, nlohmann::json("Invalid JSON body: field `limit`: number overflow parsing '1e400'")));
    // Nested arrays up to the route's limit: refused at the nesting bound.
    const std::size_t depth = 8 * 1024 * 1024 - 64;
    EXPECT_EQ(post(R"({"query":"rechnung","folders":)" + std::string(depth, '[') + std::string(depth, ']') + "}"),
              std::make_pair(400, nlohmann::json("Invalid JSON body: not valid JSON (nested deeper than 256 levels).")));
}

/// Routes of the application for the lane tests: one that waits until
/// released, and one that sends a file.
struct WaitingRoutes {
    std::promise<void> release;
    // Must stay below `release`, since members are initialised in the order they are declared. It
    // is a shared_future because many handlers wait on the same event; once it is set, later calls
    // pass straight through.
    std::shared_future<void> released = release.get_future().share();
    std::once_flag releasedOnce;
    // Counts handlers that have entered the route and is never lowered, so it is a total and not
    // the number waiting now. Atomic because handlers on several threads raise it.
    std::atomic<int> waiting{0};
    std::filesystem::path file;

    // Called by a test and again by the fixture's destructor. A promise throws when it is set a
    // second time, so call_once makes the repeat do nothing.
    void releaseWaiting() {
        std::call_once(releasedOnce, [this] { release.set_value(); });
    }

    std::function<void(ApiRouter&)> routes() {
        return [this](ApiRouter& router) {
            router.add(HttpMethod::get, "/api/v1/ui/wait", [this](const ApiRequest&) {
                // Raised before the wait, so a test that sees the count knows that the handler
                // holds its thread.
                ++waiting;
                released.wait();
                return ApiResponse::json(200, {{"waited", true}});
            });
            router.add(HttpMethod::get, "/api/v1/ui/file", [this](const ApiRequest&) {
                // The descriptor belongs to UniqueFd and then passes to the response body, so the
                // file stays open for as long as the body is held, after this handler has
                // returned.
                platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
                // The word struct is needed because a function named stat exists too. fstat asks
                // the open descriptor, so size and times describe the very file that will be sent,
                // and it must run before fd is moved from.
                struct stat status {};
                ::fstat(fd.get(), &status);
                ApiResponse response;
                response.headers["Content-Type"] = "application/octet-stream";
                response.fileBody = std::make_shared<const ApiFileBody>(std::move(fd), status);
                return response;
            });
        };
    }
};

/// A stand-in MCP endpoint: the body "window" calls the waiting window route
/// in process, as a tool of the application does; anything else is a ping.
class WindowCallingMcp : public McpEndpoint {
public:
    explicit WindowCallingMcp(RouteHandler internalRoutes) : internalRoutes(std::move(internalRoutes)) {}
    ApiResponse handlePost(const ApiRequest& request) override {
        // The body is compared with its quotes, as the JSON string "window".
        if (request.body != "\"window\"") return ApiResponse::json(200, {{"pong", true}});
        ApiRequest call;
        call.path = "/api/v1/ui/wait";
        // Runs on the thread that handles the /mcp request and holds it until the inner route
        // answers. That answer is passed on unchanged, so a 503 from the inner call becomes the
        // status of the /mcp request.
        return internalRoutes(call);
    }
    ApiResponse handleEventStream(const ApiRequest&) override { return ApiResponse::error(405, "bad_request", "no"); }
    ApiResponse handleDelete(const ApiRequest&) override { return ApiResponse::json(200, {}); }

private:
    RouteHandler internalRoutes;
};

class ApiServerLaneTest : public ::testing::Test {
protected:
    ApiServerLaneTest() {
        auto options = api.options();
        options.appRoutes = routes.routes();
        options.makeMcpEndpoint = [](const McpEndpointContext& context) {
            return std::make_shared<WindowCallingMcp>(context.internalRoutes);
        };
        // Set here so that the write time-out test knows the limit its clock steps have to pass.
        options.limits.writeIdleTimeout = std::chrono::seconds(30);
        api.start(std::move(options));
    }
    // The order matters. Handlers blocked in the window route can return only after the release,
    // and the server must be gone before the members are destroyed: `routes` is declared last and
    // so destroyed first, while the server's handlers still point to it.
    ~ApiServerLaneTest() override {
        routes.releaseWaiting();
        api.server.reset();
    }
    std::string mcp(std::string_view body) const {
        return api.request("POST", "/mcp",
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                           body);
    }
    /// Waits (bounded) until `count` handlers wait in the window route.
    bool waitingHandlers(int count) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (routes.waiting.load() != count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    TestApi api;
    WaitingRoutes routes;
};

TEST_F(ApiServerLaneTest, windowRoutesThatWaitLeaveHealthInfoAndPingAnswering) {
    // Far more waiting window requests than the server has handler threads.
    std::vector<std::future<testsupport::RawHttpResponse>> windowCalls;
    for (int i = 0; i < 40; ++i)
        windowCalls.push_back(std::async(std::launch::async, [this] { return api.get("/api/v1/ui/wait"); }));
    // Of forty requests exactly four have entered the handler. The count of open connections on
    // the next line shows that the other 36 are held and not refused.
    ASSERT_TRUE(waitingHandlers(4)) << "the window lane runs four at once";
    ASSERT_TRUE(api.waitForOpenConnections(40));
    EXPECT_EQ(api.get("/api/v1/health").status, 200);
    EXPECT_EQ(api.get("/api/v1/info").status, 200);
    EXPECT_EQ(api.get("/api/v1/status").status, 200);

    // Tools call window routes in process, from the quick lane: half of it at
    // most waits so, later calls are refused at once, and a ping still answers.
    std::vector<std::future<testsupport::RawHttpResponse>> toolCalls;
    for (int i = 0; i < 20; ++i)
        toolCalls.push_back(std::async(std::launch::async, [this] { return api.exchange(mcp("\"window\"")); }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<testsupport::RawHttpResponse> refusals;
    // Polls until twelve answers are in or the time is up. get() leaves a future invalid, so
    // valid() keeps an answer from being counted twice, and the calls still valid afterwards are
    // the eight that wait.
    while (refusals.size() < 12 && std::chrono::steady_clock::now() < until)
        for (auto& call : toolCalls)
            if (call.valid() && call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
                refusals.push_back(call.get());
    ASSERT_EQ(refusals.size(), 12u) << "eight of twenty wait, the others are refused";
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.status, 503);
        EXPECT_EQ(nlohmann::json::parse(refusal.body)["error"]["message"],
                  "Too many requests are waiting for the application window; try again shortly");
    }
    // Twelve refusals have freed their threads and eight calls still hold theirs, so a ping over
    // the same endpoint must find one free.
    EXPECT_EQ(api.exchange(mcp("\"ping\"")).status, 200);
    EXPECT_EQ(api.get("/api/v1/health").status, 200);

    // Lets the four running handlers go; the queued ones then find the event already set and
    // return at once. All forty window calls and the eight remaining tool calls end with 200.
    routes.releaseWaiting();
    for (auto& call : windowCalls) EXPECT_EQ(call.get().status, 200);
    for (auto& call : toolCalls)
        if (call.valid()) {
            EXPECT_EQ(call.get().status, 200);
        }
}

TEST_F(ApiServerLaneTest, aFileIsSentAsTheClientTakesItAndCutWhenTheFileChanges) {
    routes.file = api.home.scratch() / "gross.bin";
    // Large enough that the socket buffers can't take the whole file, so sending is still under
    // way when the file is shortened.
    const std::size_t size = 32 * 1024 * 1024;
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before it is requested.
    std::ofstream(routes.file, std::ios::binary) << std::string(size, 'x');

    RawHttpConnection connection(api.port());
    connection.send(api.request("GET", "/api/v1/ui/file"));
    // Only the head is awaited, and the client then stops reading, which holds the server back in
    // the middle of the file.
    const std::string head = connection.readUntil("\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    // The file is shortened while it is sent: the answer ends short of its
    // announced length instead of sending what the file held before.
    std::filesystem::resize_file(routes.file, 1024);
    const std::string all = connection.readToEnd();
    EXPECT_TRUE(connection.closedByServer());
    // Length of the body received: everything read, less the position of the blank line and its
    // four bytes. Equality with `size` would mean that the shortening went unnoticed.
    EXPECT_LT(all.size() - all.find("\r\n\r\n") - 4, size);
}

TEST_F(ApiServerLaneTest, aClientThatStopsTakingTheAnswerIsDisconnectedOnceItsWriteTimeRunsOut) {
    routes.file = api.home.scratch() / "gross.bin";
    std::ofstream(routes.file, std::ios::binary) << std::string(32 * 1024 * 1024, 'x');
    RawHttpConnection connection(api.port());
    connection.send(api.request("GET", "/api/v1/ui/file"));
    connection.readUntil("\r\n\r\n"); // and no more
    ASSERT_TRUE(api.waitForOpenConnections(1));
    // Each step of the clock passes the idle limit; while the socket still
    // takes bytes the server writes on, and once it is full the next step ends it.
    for (int step = 0; step < 100 && api.server->openConnections() != 0; ++step) {
        api.time.advance(31);
        // A look at the server's state a moment later: meanwhile its I/O
        // thread writes what the socket takes; no timer is waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(api.server->openConnections(), 0u);
}

TEST(ApiServerPortsTest, candidatePortsPutTheSettingFirstAndTheDefaultsAfterIt) {
    const std::vector<std::uint16_t> defaults{44477, 44478, 44479};
    struct Case {
        // Wider than a port on purpose: in 16 bits the stored value 65536 would become 0 and could
        // not be told from "not set".
        std::int64_t stored;
        std::vector<std::uint16_t> expected;
    };
    // A stored port is used from 1024 to 65535, both ends included; 0, 80 and 65536 fall outside
    // and leave the defaults alone. A stored port that is itself a default moves to the front and
    // is not listed twice: 44478 gives 44478, 44477, 44479.
    const std::vector<Case> cases{
        {0, {44477, 44478, 44479}},         {50000, {50000, 44477, 44478, 44479}},
        {80, {44477, 44478, 44479}},        {44478, {44478, 44477, 44479}},
        {65535, {65535, 44477, 44478, 44479}}, {65536, {44477, 44478, 44479}},
        {1024, {1024, 44477, 44478, 44479}},
    };
    for (const Case& c : cases) EXPECT_EQ(ApiServer::candidatePorts(c.stored, defaults), c.expected) << c.stored;
}

TEST(ApiServerStartTest, startsOnlyWhenTheSettingIsOn) {
    TestApi api;
    // Built directly and not with api.start(), so that startIfEnabled() is the first call to
    // decide whether it listens.
    api.server = std::make_unique<ApiServer>(api.options());
    api.server->startIfEnabled();
    EXPECT_EQ(api.server->actualPort(), 0);
    EXPECT_EQ(api.logs().back(), "[api] Server nicht aktiviert");
    // The same server object is asked again, so the setting must be read at each call and not once
    // at construction.
    api.settings.set(SettingsKeys::apiServerEnabledKey, true);
    api.server->startIfEnabled();
    EXPECT_NE(api.server->actualPort(), 0);
}

TEST(ApiServerStartTest, aShutDownServerClosesItsConnectionsAndStaysClosed) {
    TestApi api;
    api.start();
    // Sends nothing, so no answer is due and only the shutdown can end it. Unlike stop(), which
    // lets accepted connections finish, shutDown() closes them.
    RawHttpConnection idle(api.port());
    api.server->shutDown();
    idle.readToEnd();
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_EQ(api.server->actualPort(), 0);
    api.server->start(); // returns at once: no I/O thread is left to run it
    // Calls after the shutdown, a second shutdown among them, must return without blocking and
    // leave port and connection count at zero.
    api.server->stop();
    api.server->shutDown();
    EXPECT_EQ(api.server->actualPort(), 0);
    EXPECT_EQ(api.server->openConnections(), 0u);
}

} // namespace
} // namespace trovix::api
