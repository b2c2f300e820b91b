// The /mcp endpoint over real HTTP: every check of POST with its status, body
// and diagnostics entry, sessions, GET and DELETE.
#include "Trovix/mcp/McpHandler.hpp"

#include "Trovix/mcp/tests/TestMcp.hpp"

#include <gtest/gtest.h>

namespace trovix::mcp {
namespace {

using nlohmann::json;
using testing::TestMcp;

// Names no protocol version, which initialize accepts without recording an event.
const std::string initializeBody = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
// Ping needs no session, so a refusal of this body comes from the check under test and not from a
// missing session.
const std::string pingBody = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// The id is passed as JSON because errors may carry null, a number or a string, depending on
// whether the request's own id could be read.
std::string rpcError(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

class McpHandlerTest : public ::testing::Test {
protected:
    // Created without tools, so a successful tools/list answers an empty array.
    TestMcp mcp;
};

// Each case breaks one check or passes them all, and states the full consequence: status, body and
// at most one new diagnostics entry. The server is shared by all cases.
TEST_F(McpHandlerTest, postChecksAnswerInTheirOrder) {
    // Opens the session that the last case uses, and accounts for one more counted request at the
    // end.
    const std::string session = mcp.initialize();
    const std::string sessionHeader = "Mcp-Session-Id: " + session + "\r\n";
    struct Case {
        std::string name;
        std::string body;
        std::string headers;
        int status;
        std::string expectedBody; ///< compared as JSON; empty: no body
        std::string eventSource;  ///< empty: no event
        std::string eventDetail;
    };
    // The order shows where two things are wrong at once: "not json" with an old version header
    // gets the version error, not a parse error. An envelope that cannot be read answers with id
    // null, but one that is readable and wrong keeps its id, such as 7 for jsonrpc 1.0. The byte
    // counts in the event texts are body lengths: {"jsonrpc" is 10 bytes.
    const Case cases[] = {
        {"Accept without JSON", pingBody, "Accept: text/event-stream\r\n", 406,
         R"({"error":{"code":"bad_request","message":"MCP responds with application/json."}})", "mcp.protocol_errors",
         "Accept: text/event-stream"},
        {"unsupported version header, even before the body is read", "not json",
         "MCP-Protocol-Version: 2024-11-05\r\n", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32022,"message":"Unsupported protocol version: 2024-11-05","data":{"supported":["2025-06-18","2025-03-26"]}}})",
         "mcp.protocol_errors", "MCP-Protocol-Version: 2024-11-05"},
        {"empty body", "", "", 200, rpcError(nullptr, -32700, "Parse error"), "mcp.protocol_errors",
         "POST /mcp ohne Body"},
        {"not JSON", "{\"jsonrpc\"", "", 200, rpcError(nullptr, -32700, "Parse error"), "mcp.protocol_errors",
         "POST /mcp mit unlesbarem JSON (10 Bytes)"},
        {"empty batch", "[]", "", 200, rpcError(nullptr, -32600, "JSON-RPC batching is not supported"),
         "mcp.protocol_errors", "Batch-Request abgelehnt"},
        {"batch", "[" + pingBody + "]", "", 200, rpcError(nullptr, -32600, "JSON-RPC batching is not supported"),
         "mcp.protocol_errors", "Batch-Request abgelehnt"},
        {"a bare number", "42", "", 200, rpcError(nullptr, -32600, "Invalid Request"), "mcp.protocol_errors",
         "POST /mcp ohne gültigen JSON-RPC-Umschlag (2 Bytes)"},
        {"params by position", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[1]})", "", 200,
         rpcError(nullptr, -32600, "Invalid Request"), "mcp.protocol_errors",
         "POST /mcp ohne gültigen JSON-RPC-Umschlag (53 Bytes)"},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", "", 200, rpcError(7, -32600, "Invalid Request"),
         "mcp.protocol_errors", "Ungültiger Umschlag: jsonrpc=1.0, method='ping'"},
        {"empty method", R"({"jsonrpc":"2.0","id":"x","method":""})", "", 200, rpcError("x", -32600, "Invalid Request"),
         "mcp.protocol_errors", "Ungültiger Umschlag: jsonrpc=2.0, method=''"},
        {"unsupported _meta version", R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
         "", 400,
         R"({"jsonrpc":"2.0","id":9,"error":{"code":-32022,"message":"Unsupported protocol version: 2099-01-01","data":{"supported":["2025-06-18","2025-03-26"]}}})",
         "mcp.protocol_errors", "Moderner Erstkontakt (_meta 2099-01-01) für ping"},
        {"no session", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "", 404,
         R"({"error":"Session not found or expired"})", "mcp.protocol_errors",
         "Unbekannte Session — Client muss initialize wiederholen"},
        {"unknown session", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
         "Mcp-Session-Id: 00000000-0000-4000-8000-000000000000\r\n", 404, R"({"error":"Session not found or expired"})",
         "mcp.protocol_errors", "Unbekannte Session — Client muss initialize wiederholen"},
        {"notification without session", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", 202, "", "",
         ""},
        {"id null is a notification", R"({"jsonrpc":"2.0","id":null,"method":"notifications/cancelled"})", "", 202, "",
         "", ""},
        {"a client's response", R"({"jsonrpc":"2.0","id":4,"result":{}})", "", 202, "", "", ""},
        {"a client's error response", R"({"jsonrpc":"2.0","id":4,"error":{"code":-1,"message":"no"}})", "", 202, "",
         "", ""},
        {"ping without session", pingBody, "", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})", "", ""},
        {"supported version header", pingBody, "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2025-03-26\r\n",
         200, R"({"jsonrpc":"2.0","id":1,"result":{}})", "", ""},
        {"supported _meta version", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
         "Accept: */*\r\n", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})", "", ""},
        {"live session", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", sessionHeader, 200,
         R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 1000 is far above what the cases produce; a smaller one could cap the list
        // and hide a new entry.
        const auto before = mcp.api.diagnostics.recentEvents(1000).size();
        const auto response = mcp.post(c.body, c.headers);
        EXPECT_EQ(response.status, c.status);
        // The body is parsed with exceptions off, so an unreadable reply fails the comparison and
        // the remaining cases still run.
        if (c.expectedBody.empty())
            EXPECT_EQ(response.body, "");
        else
            EXPECT_EQ(json::parse(response.body, nullptr, false), json::parse(c.expectedBody));
        // The 406 reply is left out of the header check. A 202 is included: it has no body but
        // still names the JSON type.
        if (c.status != 406) {
            EXPECT_EQ(response.header("content-type"), "application/json");
        }
        const auto events = mcp.api.diagnostics.recentEvents(1000);
        if (c.eventSource.empty()) {
            EXPECT_EQ(events.size(), before);
        } else {
            // Asserted, not just expected, because back() on an empty list would be undefined.
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back().source, c.eventSource);
            EXPECT_EQ(events.back().detail, c.eventDetail);
        }
    }
    // The two are the notification without an id and the one with id null. A client's responses
    // also get 202 but do not count.
    EXPECT_EQ(mcp.counter("mcp.notifications"), 2);
    // Each case is one POST and counts whatever its outcome; the additional one is the initialize
    // at the top.
    EXPECT_EQ(mcp.counter("mcp.requests"), std::ssize(cases) + 1);
}

TEST_F(McpHandlerTest, frontDoorRefusalsAreCountedAndRecorded) {
    const std::string port = std::to_string(mcp.api.port());
    const std::string body = pingBody;
    // Writes the request by hand so that a header can be wrong or missing. Content-Length must
    // match the body exactly, and the blank line ending the headers is added last.
    const auto raw = [&](const std::string& method, const std::string& headers, bool withBody) {
        std::string text = method + " /mcp HTTP/1.1\r\n" + headers;
        if (withBody) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return mcp.api.exchange(text + "\r\n" + (withBody ? body : ""));
    };
    // This local name hides the json type for the rest of the test, which is why the parsing below
    // spells out nlohmann::json.
    const std::string json = "Content-Type: application/json\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string bearer = "Authorization: Bearer " + mcp.api.token + "\r\n";
    struct Case {
        std::string name;
        testsupport::RawHttpResponse response;
        int status;
        std::string body;
        std::string source;
        std::string detail;
    };
    // The requests are sent while this array is built. Braced initialisers are evaluated from left
    // to right, so the diagnostics entries come in the same order as the cases. Each request is
    // wrong in one respect: the foreign host, for instance, comes with a valid token and still
    // gets 403. The scheme is matched by case, so "bearer" is refused even with the right token.
    const Case cases[] = {
        {"foreign host", raw("POST", "Host: evil.example\r\n" + json + bearer, true), 403,
         R"({"error":{"code":"forbidden","message":"Request rejected: Host header does not address this machine."}})",
         "mcp.rejected", "POST /mcp → 403"},
        {"foreign origin on GET", raw("GET", host + "Origin: http://evil.example\r\n" + bearer, false), 403,
         R"({"error":{"code":"forbidden","message":"Request rejected: cross-origin request."}})", "mcp.rejected",
         "GET /mcp → 403"},
        {"no JSON content type", raw("POST", host + "Content-Type: text/plain\r\n" + bearer, true), 400,
         R"({"error":{"code":"bad_request","message":"MCP expects Content-Type: application/json."}})",
         "mcp.rejected", "POST /mcp → 400"},
        {"no token", raw("POST", host + json, true), 401, R"({"error":"Missing or invalid Bearer token"})",
         "mcp.unauthorized", "Anfrage ohne Authorization-Header"},
        {"wrong token", raw("POST", host + json + "Authorization: Bearer wrong\r\n", true), 401,
         R"({"error":"Missing or invalid Bearer token"})", "mcp.unauthorized",
         "Token stimmt nicht mit den Einstellungen überein"},
        {"lower-case prefix", raw("DELETE", host + "Authorization: bearer " + mcp.api.token + "\r\n", false), 401,
         R"({"error":"Missing or invalid Bearer token"})", "mcp.unauthorized",
         "Token stimmt nicht mit den Einstellungen überein"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(nlohmann::json::parse(c.response.body, nullptr, false), nlohmann::json::parse(c.body));
    }
    const auto events = mcp.api.diagnostics.recentEvents(100);
    // The server is new and these are its first requests, so the list must match the cases one to
    // one. The assertion also keeps the index into cases within bounds.
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(events[i].source, cases[i].source);
        EXPECT_EQ(events[i].detail, cases[i].detail);
    }
    // Of the six requests four are POSTs; the GET and the DELETE do not count.
    EXPECT_EQ(mcp.counter("mcp.requests"), 4) << "every POST counts, refused or not";
}

TEST_F(McpHandlerTest, initializeIsExemptFromTheVersionHeaderAndAlwaysOpensANewSession) {
    // The same header on a ping gets 400. Initialize has to pass, because the version is only
    // agreed on in its answer.
    const auto first = mcp.post(initializeBody, "MCP-Protocol-Version: 2024-11-05\r\n");
    EXPECT_EQ(first.status, 200);
    const std::string a = first.header("mcp-session-id");
    // Sending a live session along does not reuse it: the reply carries a new id.
    const auto second = mcp.post(initializeBody, "Mcp-Session-Id: " + a + "\r\n");
    const std::string b = second.header("mcp-session-id");
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // Both sessions must work afterwards, so opening the second has not ended the first.
    for (const std::string& session : {a, b}) {
        const auto listed = mcp.post(R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})",
                                     "Mcp-Session-Id: " + session + "\r\n");
        EXPECT_EQ(listed.status, 200);
    }
    EXPECT_FALSE(mcp.lastEvent("mcp.protocol_errors"));
}

TEST_F(McpHandlerTest, sessionsExpireAfterAnHourIdleAndEachAcceptedPostTouchesThem) {
    mcp.initialize();
    // 3000 seconds are still within the hour, so the next call succeeds and restarts the idle
    // time.
    mcp.api.time.advance(3000);
    EXPECT_EQ(mcp.call("tools/list")["result"], json::parse(R"({"tools":[]})"));
    // The session is now 6599 seconds old but 3599 idle, so it lives only because tools/list
    // touched it.
    mcp.api.time.advance(3599);
    EXPECT_EQ(mcp.post(pingBody, mcp.sessionHeader()).status, 200) << "ping needs no session and touches none";
    // This completes 3600 seconds since tools/list, and the session is gone. Had the ping touched
    // it, it would be idle for a single second and the next request would pass.
    mcp.api.time.advance(1);
    const auto expired = mcp.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", mcp.sessionHeader());
    EXPECT_EQ(expired.status, 404);
}

// For other methods an unsupported _meta version means 400. Discovery answers anyway, since its
// reply is what tells a client which versions are supported.
TEST_F(McpHandlerTest, discoveryNeedsNoSessionAndIgnoresTheMetaVersion) {
    const auto response = mcp.post(
        R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})");
    EXPECT_EQ(response.status, 200);
    const json reply = json::parse(response.body);
    EXPECT_EQ(reply["id"], "d");
    EXPECT_EQ(reply["result"]["serverInfo"], json::parse(R"({"name":"Trovix","version":"2.4.1"})"));
    EXPECT_EQ(reply["result"]["protocolVersions"], json::parse(R"(["2025-06-18","2025-03-26"])"));
    EXPECT_EQ(reply["result"]["instructions"], McpHandler::serverInstructions());
    // Discovery opens no session, so the reply must not offer an id.
    EXPECT_EQ(response.header("mcp-session-id"), "");
}

TEST_F(McpHandlerTest, getAnswersWithoutAStreamAndDeleteEndsTheSession) {
    // Asks for an event stream, as an MCP client does when it opens a GET connection.
    const auto get = [&](const std::string& headers) {
        return mcp.api.exchange(mcp.api.request("GET", "/mcp", "Accept: text/event-stream\r\n" + headers));
    };
    const auto unknown = get("");
    // The session is checked before the method, so without one the answer is 404 and not 405.
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"Session not found"})");

    mcp.initialize();
    const auto live = get(mcp.sessionHeader());
    // With a live session the refusal concerns GET itself, and the Allow header lists what the
    // endpoint takes instead.
    EXPECT_EQ(live.status, 405);
    EXPECT_EQ(live.header("allow"), "POST, DELETE");

    const auto deleted = mcp.api.exchange(mcp.api.request("DELETE", "/mcp", mcp.sessionHeader()));
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, "");
    // After the DELETE the same id is unknown to GET and POST alike, which shows that both look
    // into the same set of sessions.
    EXPECT_EQ(get(mcp.sessionHeader()).status, 404);
    EXPECT_EQ(mcp.post(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})", mcp.sessionHeader()).status, 404);

    // Deleting without naming a session is no error.
    EXPECT_EQ(mcp.api.exchange(mcp.api.request("DELETE", "/mcp")).status, 200) << "without a session header";
    // The two are initialize and the prompts/list that was refused with 404.
    EXPECT_EQ(mcp.counter("mcp.requests"), 2) << "GET and DELETE are not counted";
}

// Calls the header check directly, without a server, because it depends on nothing but the text.
TEST(McpHandlerAcceptTest, acceptMustAdmitJson) {
    struct Case {
        std::string accept;
        bool accepted;
    };
    // Names are compared without regard to case, surrounding spaces or parameters after a
    // semicolon. An empty header and one with nothing but commas state no preference, so JSON is
    // fine. The match covers the whole type: application/json-seq begins like JSON but must not
    // pass.
    const Case cases[] = {
        {"application/json", true},
        {"application/json, text/event-stream", true},
        {" TEXT/EVENT-STREAM ; q=1, Application/JSON;q=0.5", true},
        {"application/*", true},
        {"*/*", true},
        {"", true},
        {",,", true},
        {"text/event-stream", false},
        {"text/html, application/xml", false},
        {"application/json-seq", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        EXPECT_EQ(McpHandler::acceptsJson(c.accept), c.accepted);
    }
}

} // namespace
} // namespace trovix::mcp
