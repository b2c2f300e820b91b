// The bridge as an assistant runs it: build/bin/trovix-mcp as a child process,
// JSON-RPC lines on its standard input and output, and stand-ins for the
// application listening on loopback ports of its port chain.
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/StandInHttpServer.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/StandInMcpServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::ChildProcess;
using testsupport::StandInMcpOptions;
using testsupport::StandInMcpRequest;
using testsupport::StandInMcpServer;
using Requests = std::vector<StandInMcpRequest>;

const std::string token = "stand-in-token";
// Id 0 belongs to this message alone; the requests in the tests use other ids, so its reply can be
// told from theirs.
const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
// Begins with a full stop because it directly follows the reason in the bridge's "Cannot reach
// Trovix" messages.
const std::string hint = ". Is the app running and the API server enabled?";
// Expected alone when a listener fails the proof, and followed by " Server said: …" when the
// application answers a posted message with 401.
const std::string authenticationText = "Authentication failed. Re-run the Claude Desktop setup in Trovix preferences.";

// A port handed out twice is dropped by the set, so the loop goes on until `count` different ones
// are there. They come back in ascending order.
std::vector<std::uint16_t> freePorts(std::size_t count) {
    std::set<std::uint16_t> ports;
    while (ports.size() < count) ports.insert(testsupport::freeLoopbackPort());
    return {ports.begin(), ports.end()};
}

// Joins without a leading or trailing separator: 8001 and 8002 with "," give "8001,8002", no ports
// give "". It builds both the fallback variable (",") and the list of tried ports in the expected
// errors (", ").
std::string joined(const std::vector<std::uint16_t>& ports, const std::string& separator) {
    std::string text;
    for (auto port : ports) text += (text.empty() ? "" : separator) + std::to_string(port);
    return text;
}

// The bridge with the port chain `chain` (the preferred port, then the fallbacks).
std::unique_ptr<ChildProcess> startBridge(const std::vector<std::uint16_t>& chain,
                                          const std::string& bridgeToken = token) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::trovixMcpProgram().string()},
                                          std::map<std::string, std::optional<std::string>>{
                                              {"TRVX_TOKEN", bridgeToken},
                                              {"TRVX_HOST", std::nullopt},
                                              {"TRVX_PORT", std::to_string(chain.front())},
                                              {"TRVX_FALLBACK_PORTS", joined({chain.begin() + 1, chain.end()}, ",")}});
}

// The bridge with `app` first in its chain, followed by ports nothing listens on.
std::unique_ptr<ChildProcess> startBridgeFor(const StandInMcpServer& app) {
    const auto unused = freePorts(3);
    return startBridge({app.port(), unused[0], unused[1], unused[2]});
}

// Gives the message without a line feed, so that callers can place it in a batch or leave the last
// line unterminated. The id keeps its JSON type, which matters because 5 and "5" are tracked under
// different keys.
std::string request(const Json& id, const std::string& method, const Json& params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string toolCall(const Json& id, const std::string& tool, const Json& arguments = Json::object()) {
    return request(id, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

std::string cancel(const Json& id) {
    // Carries no "id" of its own, so it is a notification and draws no reply line. `requestId`
    // must have the type of the request's id: cancel(5) is logged as n:5, cancel("p") as s:p.
    return Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}}.dump();
}

Json searchResult(const Json& id, const std::string& query) {
    return Json{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"result",
         {{"content", Json::array({Json{{"type", "text"}, {"text", "Found 1 document for \"" + query + "\""}}})},
          {"isError", false}}}};
}

// Pass nullptr as `id` for errors about input whose id could not be read; it becomes a JSON null,
// as the bridge writes it.
Json error(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json pong(const Json& id) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}};
}

// Does not throw on bad output: a missing line becomes a text and invalid JSON a discarded value,
// so that a comparison with the expected reply fails and shows what came instead.
Json parsed(const std::optional<std::string>& line) {
    if (!line) return Json("(no line)");
    return Json::parse(*line, nullptr, false);
}

// Output lines come in completion order; tables compare them as a set.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    // Parsing and dumping again removes differences in white space but keeps the order of keys, so
    // the lines can be compared as text with the dumps from sortedJson.
    for (auto& line : lines) line = parsed(line).dump();
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The other side of the comparison with sorted(). Repeats are kept in both, so a row that expects
// the same error twice is not satisfied by one line.
std::vector<std::string> sortedJson(const std::vector<Json>& values) {
    std::vector<std::string> lines;
    for (const auto& value : values) lines.push_back(value.dump());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Must be the first exchange with a fresh bridge, since it takes the next output line as the reply
// to id 0. A failed ASSERT leaves this function but not the test that called it.
void initialize(ChildProcess& bridge) {
    bridge.write(initializeLine + "\n");
    const Json reply = parsed(bridge.readLine());
    ASSERT_EQ(reply["id"], 0) << reply.dump();
    ASSERT_EQ(reply["result"]["protocolVersion"], "2025-06-18") << reply.dump();
}

// Ends the input and returns the lines written until the bridge exited.
std::vector<std::string> finish(ChildProcess& bridge) {
    // The end of input is what makes the bridge exit. Its output is read to the end before waiting
    // for the process, so that it can't block on a full pipe. Tests that have read every expected
    // reply compare the result with an empty list, which catches surplus lines.
    bridge.closeInput();
    auto rest = bridge.readToEnd();
    EXPECT_EQ(bridge.wait(), 0);
    return rest;
}

// The returned function holds its own copy of the method name, because it is used after this call
// has returned. The inner capture by reference is enough for the duration of count_if.
auto count(const std::string& rpcMethod) {
    return [rpcMethod](const Requests& requests) {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const StandInMcpRequest& r) { return r.rpcMethod == rpcMethod; });
    };
}

// A condition for StandInMcpServer::waitFor. It counts over the whole request list, so `n` has to
// include posts of that method made earlier in the test.
auto atLeast(const std::string& rpcMethod, long n) {
    return [rpcMethod, n](const Requests& requests) { return count(rpcMethod)(requests) >= n; };
}

// The input brings its own line feeds. An empty `replies` demands silence: the row fails if the
// bridge writes any line up to its exit.
struct Row {
    std::string name;
    std::string input;         ///< written after the session is set up
    std::vector<Json> replies; ///< every line written for it, in any order
};

// Each row: a fresh bridge against one stand-in, the client's initialize, the
// row's input, end of input; then every line the bridge wrote until it exited.
// The expected replies are awaited before the input ends (the bridge gives
// work left at the end of input only a few seconds), unless the row's last
// line has no line feed and so is only handled at the end of input.
void runTable(const std::vector<Row>& rows) {
    StandInMcpServer app;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto bridge = startBridgeFor(app);
        initialize(*bridge);
        bridge->write(row.input);
        std::vector<std::string> written;
        // A line that doesn't come in time is recorded as a placeholder, so the loop ends after as
        // many reads as there are expected replies, and the comparison below shows the gap.
        if (row.input.ends_with('\n'))
            while (written.size() < row.replies.size())
                written.push_back(bridge->readLine().value_or("(nothing within the deadline)"));
        // Whatever is still written after the expected number of lines is added too, so an extra
        // reply fails the row just as a missing one does.
        for (auto& line : finish(*bridge)) written.push_back(std::move(line));
        EXPECT_EQ(sorted(written), sortedJson(row.replies));
    }
}

TEST(BridgeTest, lineHandling) {
    const std::string bigQuery(1024 * 1024, 'q');
    // The query alone is 16777217 bytes, one above the limit of 16777216; the JSON around it makes
    // the body longer still. The expected error therefore takes its byte count from the finished
    // line and not from this constant.
    const std::size_t overLimit = 16 * 1024 * 1024 + 1;
    const std::string tooBig = toolCall(9, "search_documents", {{"query", std::string(overLimit, 'q')}});
    // A batch is answered by one line holding an array, so its replies are compared in input
    // order, unlike those of separate lines. A scalar on a line of its own is a parse error
    // (-32700), but inside a batch it is an invalid request (-32600) next to the other replies.
    // The unterminated request relies on runTable closing the input before it reads.
    runTable({
        {"blank lines", "\n   \n\t\r\n\r\n", {}},
        {"not JSON", "hello\n", {error(nullptr, -32700, "Parse error: input is not valid JSON")}},
        {"JSON scalars",
         "42\n\"text\"\n",
         {error(nullptr, -32700, "Parse error: input is not valid JSON"),
          error(nullptr, -32700, "Parse error: input is not valid JSON")}},
        {"empty batch", "[]\n", {error(nullptr, -32600, "Invalid Request: empty batch")}},
        {"request", toolCall(1, "search_documents", {{"query", "invoice"}}) + "\n", {searchResult(1, "invoice")}},
        {"string id", request("a-1", "ping") + "\n", {pong("a-1")}},
        {"notification",
         R"({"jsonrpc":"2.0","method":"notifications/progress"})"
         "\n",
         {}},
        {"null id counts as a notification",
         R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
         "\n",
         {}},
        {"batch of three requests",
         "[" + request(1, "ping") + "," + toolCall(2, "search_documents", {{"query", "a"}}) + "," + request(3, "ping") +
             "]\n",
         {Json::array({pong(1), searchResult(2, "a"), pong(3)})}},
        {"batch of notifications",
         R"([{"jsonrpc":"2.0","method":"n/a"},{"jsonrpc":"2.0","method":"n/b"}])"
         "\n",
         {}},
        {"batch mixing a notification with requests: only the requests are answered",
         "[" + request(1, "ping") + R"(,{"jsonrpc":"2.0","method":"notifications/progress"},)" + request(2, "ping") +
             "]\n",
         {Json::array({pong(1), pong(2)})}},
        {"batch with a scalar",
         "[" + request(1, "ping") + ",7]\n",
         {Json::array({pong(1), error(nullptr, -32600, "Invalid Request")})}},
        {"several lines in one write, CR LF ends",
         request(1, "ping") + "\r\n" + request(2, "ping") + "\r\n",
         {pong(1), pong(2)}},
        {"last line without a line feed", request(4, "ping"), {pong(4)}},
        {"huge line", toolCall(5, "search_documents", {{"query", bigQuery}}) + "\n", {searchResult(5, bigQuery)}},
        {"line over the application's body limit",
         tooBig + "\n",
         {error(9, -32603,
                "Trovix answered HTTP 413 with a body that is not JSON-RPC. Server said: Body of " +
                    std::to_string(tooBig.size()) + " bytes exceeds the limit of 16777216 bytes")}},
    });
}

TEST(BridgeTest, replyMapping) {
    const auto replyWith = [](int id, int status, const std::string& contentType, const std::string& body) {
        return toolCall(id, "reply_with", {{"status", status}, {"content_type", contentType}, {"body", body}}) + "\n";
    };
    const Json rpcError = error(1, -32603, "tool failed");
    // Replies of exactly the longest line a client reads, and of one byte more.
    const auto replyOfSize = [](std::size_t bytes) {
        // Empties the text first to measure the JSON around it, then fills the rest with 'x',
        // which takes one byte each because JSON doesn't escape it. The compact dump is then
        // exactly `bytes` long; `bytes` must not be smaller than that frame.
        Json reply = searchResult(1, "");
        reply["result"]["content"][0]["text"] = "";
        const std::size_t frame = reply.dump().size();
        reply["result"]["content"][0]["text"] = std::string(bytes - frame, 'x');
        return reply;
    };
    // These two sizes, 9437184 and 9437185 bytes, lie on both sides of JsonRpc::maxLineBytes. If
    // that limit changes, they and the numbers in the expected message have to change with it.
    const Json longest = replyOfSize(9 * 1024 * 1024);
    const Json tooLong = replyOfSize(9 * 1024 * 1024 + 1);
    // An empty body is an error with status 500 but silence with 204. The 401 and 403 rows cover
    // both shapes of a server text, "error" as a string and as an object with "message", and both
    // end in -32001. For the 404 row the tool answers 404 again when the call is resent under the
    // new session, so the bridge has to give up instead of trying on.
    runTable({
        {"a reply as long as a client reads is passed on",
         replyWith(1, 200, "application/json", longest.dump()),
         {longest}},
        {"a longer one is answered with an error the client can read",
         replyWith(1, 200, "application/json", tooLong.dump()),
         {error(1, -32603,
                "Trovix answered with 9437185 bytes, more than an MCP client reads in one message (limit 9437184 "
                "bytes). Ask for less: one page at a time (page), fewer documents per call, or a file through "
                "save_to_path.")}},
        {"error status with a JSON-RPC body is passed on",
         replyWith(1, 500, "application/json", rpcError.dump()),
         {rpcError}},
        {"error status without body",
         replyWith(1, 500, "application/json", ""),
         {error(1, -32603, "HTTP 500 with empty body")}},
        {"success status without body", replyWith(1, 204, "application/json", ""), {}},
        {"plain text",
         replyWith(1, 502, "text/plain", "  Bad gateway\n"),
         {error(1, -32603, "Trovix answered HTTP 502 with a body that is not JSON-RPC. Server said: Bad gateway")}},
        {"event stream",
         replyWith(1, 200, "text/event-stream",
                   "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n"),
         {pong(1)}},
        {"body over several lines",
         replyWith(1, 200, "application/json", "{\n \"jsonrpc\": \"2.0\",\n \"id\": 1,\n \"result\": {}\n}"),
         {pong(1)}},
        {"token refused",
         replyWith(1, 401, "application/json", R"({"error":"Missing or invalid Bearer token"})"),
         {error(1, -32001, authenticationText + " Server said: Missing or invalid Bearer token")}},
        {"host refused",
         replyWith(1, 403, "application/json",
                   R"({"error":{"code":"forbidden","message":"Request rejected: cross-origin request."}})"),
         {error(1, -32001,
                "Trovix refused the request. Check TRVX_HOST \u2014 the app only accepts loopback names unless LAN "
                "access is "
                "switched on. Server said: Request rejected: cross-origin request.")}},
        {"session lost for good: the replayed initialize doesn't cure the 404",
         replyWith(1, 404, "application/json", R"({"error":"Session not found or expired"})"),
         {error(1, -32001,
                "MCP session could not be re-established. Restart Trovix and check that the API server is enabled.")}},
    });
}

// The end-to-end road: a tool call, the application stops and comes back on
// another port of the chain, and the client's next call simply works.
TEST(BridgeTest, toolCallsSurviveTheApplicationMovingToAnotherPort) {
    const auto ports = freePorts(4);
    // Only the first port of the chain is served at the start, so the bridge settles there and has
    // a working session before the move.
    auto first = std::make_unique<StandInMcpServer>(StandInMcpOptions{.port = ports[0]});
    auto bridge = startBridge(ports);
    initialize(*bridge);
    bridge->write(toolCall(1, "search_documents", {{"query", "invoice 2023"}}) + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), searchResult(1, "invoice 2023"));
    const std::string firstSession = first->posts("tools/call").front().header("mcp-session-id");

    first.reset();
    // Something else took the next port of the chain: it answers, but not as Trovix.
    StandInMcpServer other(StandInMcpOptions{.port = ports[1], .bundleId = "com.example.other"});
    StandInMcpServer moved(StandInMcpOptions{.port = ports[2]});

    bridge->write(toolCall(2, "search_documents", {{"query", "receipt"}}) + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), searchResult(2, "receipt"));
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] using port " + std::to_string(ports[2])));
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] session re-established after app restart"));

    // The old session drew a 404, the client's initialize was replayed, then
    // the call went out again under the new session.
    const auto posted = moved.requests();
    // Only POSTs are listed, each as "<method> <session id>", which leaves out the probe of
    // /api/v1/info if it is not a POST.
    std::vector<std::string> order;
    for (const auto& r : posted)
        if (r.method == "POST") order.push_back(r.rpcMethod + " " + r.header("mcp-session-id"));
    // An ASSERT because the lines below index four entries. It also rules out a repeated
    // initialize or a third sending of the call.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "tools/call " + firstSession);
    // The trailing space means an empty session header: the replayed initialize must not carry the
    // lost session.
    EXPECT_EQ(order[1], "initialize ");
    EXPECT_TRUE(order[2].starts_with("notifications/initialized stand-in-session-"));
    EXPECT_EQ(order[3], "tools/call " + order[2].substr(order[2].find(' ') + 1));
    for (const auto& r : other.requests()) EXPECT_EQ(r.header("authorization"), "") << "token sent to a stranger";
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
}

TEST(BridgeTest, aLostSessionIsSetUpAgainWithoutTheClientNoticing) {
    StandInMcpServer app;
    auto bridge = startBridgeFor(app);
    initialize(*bridge);
    app.dropSessions(); // the application restarted on the same port
    // Both requests go out in one write, so they are under way together when the session turns out
    // to be lost and have to share one new set-up.
    bridge->write(request(1, "tools/list") + "\n" + request(2, "tools/list") + "\n");
    for (int i = 0; i < 2; ++i) {
        const Json reply = parsed(bridge->readLine());
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
    }
    EXPECT_TRUE(bridge->waitForError("session re-established after app restart"));
    // Two requests met the 404; the session was set up again once.
    EXPECT_EQ(count("initialize")(app.requests()), 2);

    // Once the session stands again, a long call sent under it holds nobody up.
    app.dropSessions();
    bridge->write(toolCall(3, "wait") + "\n");
    // No tools/call was posted earlier in this test, so the second one is the resend under the new
    // session. Waiting for it makes sure that the ping below is written after the set-up is over.
    ASSERT_TRUE(app.waitFor(atLeast("tools/call", 2))); // the one that met the 404, and its resend
    bridge->write(request(4, "ping") + "\n");
    // Read before the held call is released: if the ping had to wait for that call, no line would
    // come here.
    EXPECT_EQ(parsed(bridge->readLine()), pong(4));
    app.releaseHeld();
    EXPECT_EQ(parsed(bridge->readLine())["result"]["content"][0]["text"], "released");
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
}

TEST(BridgeTest, theTokenGoesOnlyToAListenerThatProvedItHoldsIt) {
    const auto ports = freePorts(4);
    // Each of the three strangers fails the probe for a different reason: another bundle id, a
    // reported port that isn't its own, and a proof made with another token. They stand before the
    // application in the chain, so the bridge has to turn down all three to reach it.
    StandInMcpServer foreign(StandInMcpOptions{.port = ports[0], .bundleId = "com.example.other"});
    StandInMcpServer wrongPort(StandInMcpOptions{.port = ports[1], .reportedPort = ports[3]});
    StandInMcpServer impostor(StandInMcpOptions{.port = ports[2], .proofToken = "a guess"});
    StandInMcpServer app(StandInMcpOptions{.port = ports[3]});
    auto bridge = startBridge(ports);
    // Two requests at once while no port is known: one probe pass serves both.
    bridge->write(request(1, "ping") + "\n" + request(2, "ping") + "\n");
    // The two replies may come in either order, hence the sorted comparison; a missing line
    // becomes an empty string and fails it.
    EXPECT_EQ(sorted(std::vector<std::string>{bridge->readLine().value_or(""), bridge->readLine().value_or("")}),
              sortedJson({pong(1), pong(2)}));
    // Sent once the port is known, so it must not start another round of probes; the counts below
    // cover this request too.
    bridge->write(request(3, "ping") + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), pong(3));

    for (const auto* stranger : {&foreign, &wrongPort, &impostor}) {
        // One request each is the probe itself. A second one would mean that a client message was
        // posted to a stranger or that the chain was probed again.
        ASSERT_EQ(stranger->requests().size(), 1u);
        EXPECT_EQ(stranger->requests()[0].header("authorization"), "");
    }
    std::size_t probes = 0;
    for (const auto& r : app.requests()) {
        if (r.path != "/api/v1/info") continue;
        ++probes;
        EXPECT_EQ(r.header("authorization"), "");
        // The probe carries a challenge of 64 characters in place of the token, so a listener has
        // to prove itself before it gets to see the token.
        EXPECT_EQ(r.header("x-trovix-challenge").size(), 64u);
    }
    // One probe for three pings: the first two shared it, and the third used the port already
    // found.
    EXPECT_EQ(probes, 1u);
    EXPECT_EQ(app.posts("ping").at(0).header("authorization"), "Bearer " + token);
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] using port " + std::to_string(ports[3])));
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
}

TEST(BridgeTest, whenNoListenerPassesEveryMessageEndsAsTheClientExpects) {
    // `listeners` gets the port to occupy and returns the servers, which have to stay alive while
    // the bridge runs. `expected` builds the error for an id and the text listing the tried ports;
    // a case whose message names no ports ignores the second argument.
    struct Case {
        std::string name;
        std::function<std::vector<std::unique_ptr<StandInMcpServer>>(std::uint16_t)> listeners;
        std::function<Json(const Json&, const std::string&)> expected;
    };
    const auto unreachable = [](const Json& id, const std::string& tried) {
        return error(id, -32000, "Cannot reach Trovix on 127.0.0.1 (tried " + tried + ")" + hint);
    };
    const std::vector<Case> cases{
        {"nothing listens", [](std::uint16_t) { return std::vector<std::unique_ptr<StandInMcpServer>>{}; },
         unreachable},
        {"the application with another token, or an impostor",
         [](std::uint16_t port) {
             // Filled with push_back because a vector can't take move-only unique_ptr elements
             // from a braced list.
             std::vector<std::unique_ptr<StandInMcpServer>> listeners;
             listeners.push_back(
                 std::make_unique<StandInMcpServer>(StandInMcpOptions{.token = "newer token", .port = port}));
             return listeners;
         },
         [](const Json& id, const std::string&) { return error(id, -32001, authenticationText); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ports = freePorts(4);
        // The listener sits on the second port, so the bridge first meets a port where nothing
        // answers and must still report the refusal rather than an unreachable application.
        const auto listeners = c.listeners(ports[1]);
        auto bridge = startBridge(ports);
        // A request, a notification and a response of the client to the application.
        bridge->write(request(1, "ping") + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                      R"({"jsonrpc":"2.0","id":"r-1","result":{}})" + "\n");
        const std::string tried = joined(ports, ", ");
        // Three messages but two lines: the response "r-1" has an id and is answered with an error
        // like a request, while the notification has none and may only show up in the diagnostics.
        const std::vector<std::string> written{bridge->readLine().value_or(""), bridge->readLine().value_or("")};
        EXPECT_EQ(sorted(written), sortedJson({c.expected(1, tried), c.expected("r-1", tried)}));
        // The id doesn't matter here; the call to `expected` only serves to get the message text
        // that the diagnostic line must repeat.
        EXPECT_TRUE(bridge->waitForError("[trovix-mcp] notifications/initialized failed: " +
                                         c.expected(nullptr, tried)["error"]["message"].get<std::string>()))
            << bridge->errorOutput();
        EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
        for (const auto& listener : listeners)
            for (const auto& r : listener->requests()) EXPECT_EQ(r.header("authorization"), "");
    }
    // A probe the listener answers 401 (it wants the token first) doesn't pass.
    testsupport::StandInHttpServer locked([](const testsupport::StandInRequest&) {
        return testsupport::StandInResponse{
            401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"unauthorized"}})"};
    });
    const auto unused = freePorts(3);
    const std::vector<std::uint16_t> chain{locked.port(), unused[0], unused[1], unused[2]};
    auto bridge = startBridge(chain);
    bridge->write(request(1, "ping") + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), unreachable(1, joined(chain, ", ")));
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
}

TEST(BridgeTest, aCancelledRequestEndsWithoutReplyAndItsIdIsServedAgainLater) {
    StandInMcpServer app;
    auto bridge = startBridgeFor(app);
    initialize(*bridge);

    // Cancelled on the wire.
    bridge->write(toolCall(5, "wait") + "\n");
    // The cancellation may be written only after the call has arrived, otherwise the bridge might
    // drop it before posting and the log would not say "1 in flight".
    ASSERT_TRUE(app.waitFor(atLeast("tools/call", 1)));
    bridge->write(cancel(5) + "\n");
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] cancelled request n:5 (1 in flight)"));
    EXPECT_TRUE(app.waitFor(atLeast("notifications/cancelled", 1)));
    // The same id once more: served.
    bridge->write(toolCall(5, "search_documents", {{"query", "again"}}) + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), searchResult(5, "again"));

    // Cancelled after it was answered: the id is served again all the same.
    bridge->write(request("p", "ping") + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), pong("p"));
    bridge->write(cancel("p") + "\n");
    // Nothing is in flight because the ping has been answered already, yet the late cancellation
    // must not be kept for the next request with the id "p".
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] cancelled request s:p (0 in flight)"));
    bridge->write(request("p", "ping") + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), pong("p"));

    // Lets go of the first call with id 5, so that a late answer to it would show up as a surplus
    // line in finish().
    app.releaseHeld();
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
    // Both cancellations are passed on to the application, the one for the answered request as
    // well.
    EXPECT_EQ(app.posts("notifications/cancelled").size(), 2u);
}

TEST(BridgeTest, requestsWaitForTheClientsInitializeAndCanBeCancelledWhileWaiting) {
    StandInMcpServer app(StandInMcpOptions{.holdInitialize = true});
    auto bridge = startBridgeFor(app);
    bridge->write(initializeLine + "\n");
    ASSERT_TRUE(app.waitFor(atLeast("initialize", 1)));
    bridge->write(toolCall(7, "search_documents", {{"query", "dropped"}}) + "\n" +
                  toolCall(8, "search_documents", {{"query", "kept"}}) + "\n" + cancel(7) + "\n");
    // Waiting for this line before the release makes sure that request 7 is cancelled while it
    // still waits. "0 in flight" shows that it had no transfer to break off.
    EXPECT_TRUE(bridge->waitForError("[trovix-mcp] cancelled request n:7 (0 in flight)"));
    app.releaseHeld();

    const Json first = parsed(bridge->readLine());
    const Json second = parsed(bridge->readLine());
    // The replies to initialize and to call 8 may come in either order, so they are told apart by
    // id; the other one has to be id 0.
    const Json kept = first["id"] == 8 ? first : second;
    EXPECT_EQ((first["id"] == 8 ? second : first)["id"], 0);
    EXPECT_EQ(kept, searchResult(8, "kept"));
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
    const auto calls = app.posts("tools/call");
    ASSERT_EQ(calls.size(), 1u) << "the cancelled request was posted";
    // The session id shows that call 8 was held back until the initialize had been answered, since
    // the bridge had none to send before that.
    EXPECT_EQ(calls[0].header("mcp-session-id"), "stand-in-session-1");
}

TEST(BridgeTest, aRequestThatMayHaveReachedTheApplicationIsNotSentAgain) {
    StandInMcpServer app;
    auto bridge = startBridgeFor(app);
    initialize(*bridge);
    bridge->write(toolCall(3, "hang_up") + "\n");
    const Json reply = parsed(bridge->readLine());
    EXPECT_EQ(reply["id"], 3);
    EXPECT_EQ(reply["error"]["code"], -32000);
    const std::string message = reply["error"]["message"];
    // Only the beginning and the end of the message are fixed here; the reason between them is
    // left open.
    EXPECT_TRUE(message.starts_with("Cannot reach Trovix: ") && message.ends_with(hint)) << message;
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
    // Checked after the bridge has exited, so a resend made at any time before that would be
    // counted.
    EXPECT_EQ(app.posts("tools/call").size(), 1u);
}

TEST(BridgeTest, eventStreamRepliesAreUnwrapped) {
    StandInMcpServer app(StandInMcpOptions{.eventStreamReplies = true});
    auto bridge = startBridgeFor(app);
    initialize(*bridge);
    bridge->write(toolCall(1, "search_documents", {{"query", "x"}}) + "\n");
    EXPECT_EQ(parsed(bridge->readLine()), searchResult(1, "x"));
    EXPECT_EQ(finish(*bridge), std::vector<std::string>{});
}

TEST(BridgeTest, aMissingTokenStopsTheBridgeBeforeAnyNetworkUse) {
    // A variable without a value and one set to the empty string must be treated alike.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ChildProcess bridge({testsupport::trovixMcpProgram().string()}, {{"TRVX_TOKEN", value}});
        bridge.closeInput();
        EXPECT_EQ(bridge.readToEnd(), std::vector<std::string>{});
        // Status 2 is kept for the missing token; other failures to start end with 1.
        EXPECT_EQ(bridge.wait(), 2);
        // The whole error output is compared, so this message comes without the "[trovix-mcp] "
        // prefix and no other diagnostic may stand beside it.
        EXPECT_EQ(bridge.errorOutput(), "TRVX_TOKEN environment variable is required.\n");
    }
}

} // namespace
