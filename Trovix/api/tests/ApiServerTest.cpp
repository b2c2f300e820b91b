// The real server over real sockets on loopback: what each kind of request is
// answered with, one request per connection, handlers off the I/O thread,
// the read limits and time-outs, the connection cap, the port fallback, and
// start and stop.
#include "TestApi.hpp"

#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace trovix::api {
namespace {

using testing::TestApi;
using testsupport::parseRawHttpResponse;
using testsupport::RawHttpConnection;

std::string errorBody(std::string_view code, std::string_view message) {
    return nlohmann::ordered_json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

class ApiServerTest : public ::testing::Test {
protected:
    ApiServerTest() { api.start(); }
    TestApi api;
};

TEST_F(ApiServerTest, answersEachKindOfRequestAsSpecified) {
    const std::string port = std::to_string(api.port());
    const std::string bearer = "Authorization: Bearer " + api.token + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string body = {}; // empty: not checked
        std::string allow = {};
    };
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
        {"known path, other method", "POST /api/v1/status HTTP/1.1\r\n" + host + bearer + "\r\n", 404,
         errorBody("not_found", "No route for POST /api/v1/status")},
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
        EXPECT_EQ(response.header("connection"), "close");
        if (!c.allow.empty()) {
            EXPECT_EQ(response.header("allow"), c.allow);
        }
        if (c.status != 200) {
            EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
        }
    }
    const auto logs = api.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[api] Abgelehnt: fremder Host-Header 'evil.example:" + port + "' (DNS-Rebinding-Schutz)"),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[api] Abgelehnt: fremder Host-Header '' (DNS-Rebinding-Schutz)"),
              logs.end());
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
    EXPECT_EQ(response->body, R"({"error":"Missing or invalid Bearer token"})");
    EXPECT_EQ(response->header("content-type"), "application/json");
    ASSERT_EQ(api.diagnostics.recentEvents(1).size(), 1u);
    EXPECT_EQ(api.diagnostics.recentEvents(1)[0].detail, "Anfrage ohne Authorization-Header");

    // With the token the request goes on to its (not yet registered) handler.
    const auto routed = api.exchange(api.request("POST", "/mcp", "Content-Type: application/json\r\nContent-Length: 2\r\n", "{}"));
    EXPECT_EQ(routed.status, 404);
}

TEST_F(ApiServerTest, expectContinueGetsTheInterimAnswerOnlyWhenTheBodyIsStillMissing) {
    {
        RawHttpConnection connection(api.port());
        connection.send(api.request("POST", "/api/v1/x", "Expect: 100-continue\r\nContent-Length: 5\r\n"));
        const std::string interim = connection.readUntil("\r\n\r\n");
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
        connection.send("hello");
        const std::string all = connection.readToEnd();
        const auto final = parseRawHttpResponse(all);
        ASSERT_TRUE(final);
        EXPECT_EQ(final->status, 404);
        EXPECT_TRUE(all.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"));
    }
    RawHttpConnection connection(api.port());
    connection.send(api.request("POST", "/api/v1/x", "Expect: 100-continue\r\nContent-Length: 5\r\n", "hello"));
    EXPECT_TRUE(connection.readToEnd().starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(ApiServerTest, assemblesARequestSentInSmallPiecesAndAnswersOnlyTheFirstOfPipelinedRequests) {
    RawHttpConnection connection(api.port());
    const std::string first = api.request("GET", "/api/v1/health");
    for (char c : first) ASSERT_TRUE(connection.send(std::string_view(&c, 1)));
    connection.send(api.request("GET", "/api/v1/info"));
    const std::string all = connection.readToEnd();
    EXPECT_TRUE(all.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << "one response per connection";
    EXPECT_NE(all.find("\"status\":\"ok\""), std::string::npos);
}

TEST_F(ApiServerTest, aHandlerThatWaitsHoldsUpNoOtherConnection) {
    // The diagnostics handler waits for the main thread, which is kept busy.
    testing::MainThreadBlock mainThread;
    auto waiting = std::async(std::launch::async, [this] { return api.get("/api/v1/diagnostics"); });

    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.get("/api/v1/health").status, 200);
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    mainThread.release();
    const auto diagnostics = waiting.get();
    EXPECT_EQ(diagnostics.status, 200);
    EXPECT_EQ(nlohmann::json::parse(diagnostics.body)["responsiveness"]["main_thread_responsive"], true);
}

TEST_F(ApiServerTest, headsUpTo64KiBAreReadAndLongerOnesRefused) {
    const std::string start = api.request("GET", "/api/v1/health");
    const std::string prefix = start.substr(0, start.size() - 2); // without the blank line
    const std::string filler = "X-Fill: ";
    auto headOfSize = [&](std::size_t size) {
        std::string head = prefix + filler;
        head += std::string(size - head.size(), 'a');
        return head;
    };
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
    ASSERT_TRUE(api.waitForOpenConnections(1));
    api.time.advance(29);
    EXPECT_EQ(api.server->openConnections(), 1u) << "still within the time";
    api.time.advance(2);
    EXPECT_EQ(connection.readToEnd(), "") << "closed without a response";
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_TRUE(api.waitForOpenConnections(0));
}

TEST_F(ApiServerTest, connectionsAboveTheCapAreAnsweredBusy) {
    api.server.reset();
    auto options = api.options();
    options.limits.maxConnections = 2;
    api.start(std::move(options));

    auto first = std::make_unique<RawHttpConnection>(api.port());
    RawHttpConnection second(api.port());
    ASSERT_TRUE(api.waitForOpenConnections(2));
    const auto refused = api.exchange(api.request("GET", "/api/v1/health"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.reason, "Unknown");

    first->send(api.request("GET", "/api/v1/health"));
    EXPECT_TRUE(first->readToEnd().starts_with("HTTP/1.1 200 OK"));
    first.reset();
    ASSERT_TRUE(api.waitForOpenConnections(1));
    EXPECT_EQ(api.exchange(api.request("GET", "/api/v1/health")).status, 200) << "a slot is free again";
}

TEST_F(ApiServerTest, theHostCheckFollowsTheLanSettingOnEveryRequest) {
    const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 192.168.1.20:" + std::to_string(api.port()) +
                                "\r\nOrigin: http://192.168.1.30\r\n\r\n";
    const std::string withoutOrigin = "GET /api/v1/health HTTP/1.1\r\nHost: 192.168.1.20\r\n\r\n";
    EXPECT_EQ(api.exchange(withoutOrigin).status, 403);
    api.settings.set(SettingsKeys::apiServerAllowLanKey, true);
    EXPECT_EQ(api.exchange(withoutOrigin).status, 200);
    EXPECT_EQ(api.exchange(request).status, 403) << "a foreign origin stays refused";
    EXPECT_EQ(api.server->host(), "127.0.0.1") << "the bind address was fixed when the server was made";
}

TEST_F(ApiServerTest, fallsBackToTheNextFreePortAndReportsTheBoundOneInInfo) {
    api.server.reset();
    auto options = api.options();
    testsupport::LoopbackListener taken(options.defaultPorts[0]);
    api.start(options);
    EXPECT_EQ(api.port(), options.defaultPorts[1]);

    const auto info = nlohmann::json::parse(api.get("/api/v1/info").body);
    EXPECT_EQ(info["bundle_id"], "software.velmar.trovix");
    EXPECT_EQ(info["port"], options.defaultPorts[1]);
    const auto logs = api.logs();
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
    EXPECT_EQ(api.port(), 0);
    std::string list;
    for (auto port : options.defaultPorts) list += (list.empty() ? "" : ", ") + std::to_string(port);
    EXPECT_EQ(api.logs().back(), "[api] Kein Port verfügbar (" + list + ")");
}

TEST_F(ApiServerTest, stopEndsListeningButLetsAnAcceptedRequestFinish) {
    const std::uint16_t port = api.port();
    RawHttpConnection accepted(port);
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

TEST(ApiServerPortsTest, candidatePortsPutTheSettingFirstAndTheDefaultsAfterIt) {
    const std::vector<std::uint16_t> defaults{44477, 44478, 44479};
    struct Case {
        std::int64_t stored;
        std::vector<std::uint16_t> expected;
    };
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
    api.server = std::make_unique<ApiServer>(api.options());
    api.server->startIfEnabled();
    EXPECT_EQ(api.server->actualPort(), 0);
    EXPECT_EQ(api.logs().back(), "[api] Server nicht aktiviert");
    api.settings.set(SettingsKeys::apiServerEnabledKey, true);
    api.server->startIfEnabled();
    EXPECT_NE(api.server->actualPort(), 0);
}

TEST(ApiServerStartTest, aShutDownServerClosesItsConnectionsAndStaysClosed) {
    TestApi api;
    api.start();
    RawHttpConnection idle(api.port());
    api.server->shutDown();
    idle.readToEnd();
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_EQ(api.server->actualPort(), 0);
    api.server->start(); // returns at once: no I/O thread is left to run it
    api.server->stop();
    api.server->shutDown();
    EXPECT_EQ(api.server->actualPort(), 0);
    EXPECT_EQ(api.server->openConnections(), 0u);
}

} // namespace
} // namespace trovix::api
