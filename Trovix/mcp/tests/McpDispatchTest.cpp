// The JSON-RPC methods over real HTTP: version negotiation, tools through the
// executor's interface (and the watchdog), prompts, unknown methods.
#include "Trovix/mcp/McpHandler.hpp"

#include "Trovix/mcp/tests/TestMcp.hpp"

#include <gtest/gtest.h>

#include <future>

namespace trovix::mcp {
namespace {

using nlohmann::json;
using testing::TestMcp;

/// Tools of a test: each answers from its arguments; "held_read" waits for release().
class ScriptedTools : public McpTools {
public:
    // The order of this list is part of the tests: the listing test reads entries 0, 1 and 2 by
    // index. The two flags after the title become readOnlyHint and destructiveHint, and the last
    // value is the optional output schema.
    std::vector<McpToolDefinition> servedTools() const override {
        // An explicitly empty Object makes "properties" serialise as {}, which the listing test
        // compares literally.
        AnyCodableValue::Object schema{{"type", "object"}, {"properties", AnyCodableValue::Object{}}};
        return {
            {"search_documents", "Search Documents", true, false, "Searches.", schema,
             AnyCodableValue::Object{{"type", "object"}}},
            {"echo", "Echo", false, false, "Answers its arguments.", schema, std::nullopt},
            {"failing", "Failing", false, true, "Fails.", schema, std::nullopt},
            {"held_read", "Held", true, false, "Waits for the test.", schema, std::nullopt},
        };
    }
    // Runs on the thread that serves the call, so held_read can block here while the test goes on.
    // A name without its own branch gets the plain "found" result, which is how search_documents
    // is answered.
    McpToolResult execute(const std::string& name, const AnyCodableValue::Object& arguments) override {
        if (name == "echo") {
            McpToolResult result;
            // The image item leaves its text empty and carries data and a MIME type, so the reply
            // shows that unset fields are left out instead of being sent as null.
            result.content = {McpToolContent::textItem("one"), McpToolContent{"image", {}, "iVBOR", "image/png"}};
            result.structuredContent = AnyCodableValue(arguments);
            return result;
        }
        // The 250 characters change letter after 150, which makes a cut visible: the client must
        // get all of them, while the diagnostics entry ends after 200, that is 150 a's and 50 b's.
        if (name == "failing") return McpToolResult::failure(std::string(150, 'a') + std::string(100, 'b'));
        if (name == "held_read") {
            // A promise can be set once and throws on a second set_value, so a test may call
            // held_read a single time per ScriptedTools.
            started.set_value();
            released.wait();
            return McpToolResult{{McpToolContent::textItem("late")}, false, std::nullopt};
        }
        return McpToolResult{{McpToolContent::textItem("found")}, false, std::nullopt};
    }

    // Set by the tool when it begins; the test waits on it to know that the call is in progress.
    std::promise<void> started;
    std::promise<void> release;
    // Must stay below release, because members are initialised in declaration order and this one
    // takes its future from that promise.
    std::shared_future<void> released = release.get_future().share();
};

class McpDispatchTest : public ::testing::Test {
protected:
    // Declared before mcp, which is constructed from it. The test keeps its own pointer so that it
    // can reach the promises while the server uses the same object.
    std::shared_ptr<ScriptedTools> tools = std::make_shared<ScriptedTools>();
    TestMcp mcp{tools};
};

// All cases run against one server, so counters are compared with their value before the request
// and not with fixed totals.
TEST_F(McpDispatchTest, initializeNegotiatesTheVersion) {
    struct Case {
        json requested; ///< null: no protocolVersion
        std::string answered;
        // Without a value, neither of the two counters may move.
        std::optional<std::string> event;
        std::string source = "mcp.protocol_errors"; ///< of the event
    };
    // An unsupported version is not refused: the answer names 2025-06-18 and the client decides. A
    // supported older one is echoed, so 2025-03-26 stays 2025-03-26. A version that is no string,
    // such as 42, is handled like a missing one and records nothing.
    const Case cases[] = {
        {"2025-03-26", "2025-03-26", std::nullopt},
        {"2025-06-18", "2025-06-18", std::nullopt},
        {"2024-11-05", "2025-06-18", "Client wollte 2024-11-05, geeinigt auf 2025-06-18"},
        {"latest", "2025-06-18", "Client wollte latest, geeinigt auf 2025-06-18"},
        // A newer client settles on our version: the ordinary negotiation.
        {"2025-11-25", "2025-06-18", "Client wollte 2025-11-25, geeinigt auf 2025-06-18", "mcp.negotiations"},
        {42, "2025-06-18", std::nullopt},
        {nullptr, "2025-06-18", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.dump());
        const auto before = mcp.counter("mcp.protocol_errors");
        const auto negotiationsBefore = mcp.counter("mcp.negotiations");
        json params = {{"capabilities", json::object()}, {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
        // A null case leaves the key out entirely, so it tests an absent version and not a JSON
        // null.
        if (!c.requested.is_null()) params["protocolVersion"] = c.requested;
        const auto response = mcp.post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}.dump());
        const json result = json::parse(response.body)["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered);
        EXPECT_EQ(result["capabilities"], json::parse(R"({"tools":{},"prompts":{},"resources":{}})"));
        EXPECT_EQ(result["serverInfo"], json::parse(R"({"name":"Trovix","version":"2.4.1"})"));
        EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("This server runs on "));
        // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
        EXPECT_EQ(response.header("mcp-session-id").size(), 36u);
        // An expected event raises exactly one of the two counters. For 2025-11-25 this is false,
        // so protocol_errors must stand still while negotiations goes up by one.
        const bool error = c.event && c.source == "mcp.protocol_errors";
        EXPECT_EQ(mcp.counter("mcp.protocol_errors"), before + (error ? 1 : 0));
        EXPECT_EQ(mcp.counter("mcp.negotiations"), negotiationsBefore + (c.event && !error ? 1 : 0));
        // Cases without an event skip this check, since the last event may still be the one an
        // earlier case left behind.
        if (c.event) {
            EXPECT_EQ(mcp.lastEvent(c.source), c.event);
        }
    }
    // With an empty identity the version falls back to 1.0.0. The request also has no params at
    // all, which initialize must accept.
    mcp.api.setIdentity(api::AppIdentity{});
    const auto bare = mcp.post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(json::parse(bare.body)["result"]["serverInfo"]["version"], "1.0.0");
}

TEST_F(McpDispatchTest, toolsAreListedAsTheExecutorServesThem) {
    // Listing tools needs a live session, so the handshake comes first.
    mcp.initialize();
    const json tools = mcp.call("tools/list")["result"]["tools"];
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[0], json::parse(R"({"name":"search_documents","description":"Searches.",
        "inputSchema":{"type":"object","properties":{}},
        "annotations":{"title":"Search Documents","readOnlyHint":true,"destructiveHint":false},
        "outputSchema":{"type":"object"}})"));
    // A tool without an output schema omits the key; it does not send null.
    EXPECT_FALSE(tools[1].contains("outputSchema"));
    EXPECT_EQ(tools[2]["annotations"]["destructiveHint"], true);
}

TEST_F(McpDispatchTest, toolCallsAnswerResultsAndOnlyLookupsAnswerErrors) {
    mcp.initialize();
    struct Case {
        std::string name;
        json params;
        // Compared as parsed JSON, so key order is free, but an additional or missing key fails
        // the case.
        std::string expected; ///< the whole reply
        // The expected diagnostics text; without a value the error counter must not move.
        std::optional<std::string> toolError;
    };
    // Failed lookups answer with a JSON-RPC error, while a tool that ran and failed answers with a
    // result whose isError is true. Arguments of the wrong shape, such as [1,2], do not fail the
    // call: echo receives an empty object and returns structuredContent {}. The failing tool's
    // event says 0 ms because the test clock moves only when a test advances it.
    const Case cases[] = {
        {"name is a number", {{"name", 5}}, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})",
         std::nullopt},
        {"no params", nullptr, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})",
         std::nullopt},
        {"unknown tool", {{"name", "nope"}},
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Unknown tool: nope"}})", "Unbekanntes Tool: nope"},
        {"arguments as an array run with none", {{"name", "echo"}, {"arguments", {1, 2}}},
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"one"},{"type":"image","data":"iVBOR","mimeType":"image/png"}],"isError":false,"structuredContent":{}}})",
         std::nullopt},
        {"arguments pass through", {{"name", "echo"}, {"arguments", {{"q", "x"}}}},
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"one"},{"type":"image","data":"iVBOR","mimeType":"image/png"}],"isError":false,"structuredContent":{"q":"x"}}})",
         std::nullopt},
        {"a failing tool is a successful answer", {{"name", "failing"}},
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")" + std::string(150, 'a') +
             std::string(100, 'b') + R"("}],"isError":true}})",
         "failing nach 0 ms: " + std::string(150, 'a') + std::string(50, 'b')},
        {"an exempt read-only tool runs unwatched", {{"name", "search_documents"}},
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"found"}],"isError":false}})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = mcp.counter("mcp.tool_errors");
        EXPECT_EQ(mcp.call("tools/call", c.params), json::parse(c.expected));
        EXPECT_EQ(mcp.counter("mcp.tool_errors"), before + (c.toolError ? 1 : 0));
        if (c.toolError) {
            EXPECT_EQ(mcp.lastEvent("mcp.tool_errors"), c.toolError);
        }
    }
    // The four are echo twice, failing and search_documents. The numeric name, the missing params
    // and "nope" stop at the lookup.
    EXPECT_EQ(mcp.counter("mcp.tool_calls"), 4) << "lookups that fail are not calls";
    const auto logs = mcp.api.logs();
    // The log lines can be matched in full, duration included, because no time passes on the test
    // clock.
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[mcp] Tool echo in 0 ms"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[mcp] tools/call in 0 ms"), logs.end());
}

TEST_F(McpDispatchTest, aResultTooLargeForClientsIsAnsweredWithAnError) {
    mcp.initialize();
    // The argument alone fills the limit, so the echoed result with its JSON around it must exceed
    // it.
    const std::string huge(McpHandler::maxToolResultBytes, 'x');
    const json reply = mcp.call("tools/call", {{"name", "echo"}, {"arguments", {{"q", huge}}}});
    EXPECT_EQ(reply["result"]["isError"], true);
    // The oversized payload must be gone from the error reply, or the reply would be too large as
    // well.
    EXPECT_FALSE(reply["result"].contains("structuredContent"));
    const std::string text = reply["result"]["content"].at(0)["text"];
    // Start and end are checked separately because the byte count between them depends on the
    // serialised size.
    EXPECT_TRUE(text.starts_with("The result of echo is ")) << text;
    EXPECT_TRUE(text.ends_with(" bytes, more than an MCP client takes in one message (limit 8388608 bytes). Ask for "
                               "less: one page at a time (page), fewer documents per call, or a file through "
                               "save_to_path."))
        << text;
    EXPECT_TRUE(mcp.lastEvent("mcp.tool_errors")->starts_with("echo nach 0 ms: The result of echo is "));

    // Leaving 1024 bytes for the envelope and the two content items keeps this result under the
    // limit, so it must arrive whole.
    const std::string fits(McpHandler::maxToolResultBytes - 1024, 'x');
    const json answered = mcp.call("tools/call", {{"name", "echo"}, {"arguments", {{"q", fits}}}});
    EXPECT_EQ(answered["result"]["structuredContent"]["q"], fits);
}

TEST_F(McpDispatchTest, aWatchedToolOnAHeldMainThreadIsAnsweredWhileItRunsOn) {
    mcp.initialize();
    // The call blocks until it is answered, so it needs a thread of its own while this one moves
    // the clock.
    auto reply = std::async(std::launch::async, [this] { return mcp.call("tools/call", {{"name", "held_read"}}); });
    tools->started.get_future().wait(); // the watch is armed before the tool starts
    {
        // Holds the main thread until the end of this scope, so the watchdog's probes find it
        // unresponsive.
        api::testing::MainThreadBlock block;
        // Each round lets one check come due and its probe run out. The event below reports 14000
        // ms after two rounds, so interval and probe limit add up to 7 seconds.
        for (int round = 0; round < 2; ++round) {
            mcp.api.time.advance(McpHandler::watchdogCheckEverySeconds);
            mcp.api.time.advance(McpHandler::watchdogProbeLimitSeconds);
        }
        // The tool is still waiting here. Getting an answer before release is set proves that the
        // watchdog replied in its place; without that reply this line would block for good.
        const json answer = reply.get();
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_TRUE(answer["result"]["content"][0]["text"].get<std::string>().starts_with(
            "Trovix is waiting for an open window or dialog"));
    }
    // Lets the tool return. Its late result has no one to go to, since the client already has its
    // answer.
    tools->release.set_value();
    EXPECT_TRUE(mcp.lastEvent("mcp.tool_errors")->starts_with("held_read nach 14000 ms: Trovix is waiting"));
}

TEST_F(McpDispatchTest, promptsAreListedAndRendered) {
    mcp.initialize();
    const json prompts = mcp.call("prompts/list")["result"]["prompts"];
    ASSERT_EQ(prompts.size(), 8u);
    EXPECT_EQ(prompts[0], json::parse(R"({"name":"search_my_documents","title":"Search my documents",
        "description":"Search the indexed documents and mail for a topic and summarise what was found.",
        "arguments":[{"name":"query","description":"What to look for","required":true},
                     {"name":"scope","description":"Restrict to documents, mail or both","required":false}]})"));
    // A prompt without arguments still lists an empty array.
    EXPECT_EQ(prompts[2]["arguments"], json::array());

    struct Case {
        json params;
        std::string expected; ///< an error message, or the start of the rendered text
        bool error;
    };
    // For a required argument, an empty string and a wrong type count as missing. For an optional
    // one a wrong type falls back to the default, so scope 3 gives "documents and mail", and an
    // arguments array leaves inbox_triage at its 20 mails.
    const Case cases[] = {
        {{{"name", 1}}, "Invalid params", true},
        {{{"name", "nope"}}, "Unknown prompt: nope", true},
        {{{"name", "search_my_documents"}}, "Missing required argument: query", true},
        {{{"name", "search_my_documents"}, {"arguments", {{"query", ""}}}}, "Missing required argument: query", true},
        {{{"name", "search_my_documents"}, {"arguments", {{"query", 7}}}}, "Missing required argument: query", true},
        {{{"name", "search_my_documents"}, {"arguments", {{"query", "Miete"}, {"scope", 3}}}},
         "Search my indexed content for: Miete\nScope: documents and mail.\n", false},
        {{{"name", "inbox_triage"}, {"arguments", {1, 2}}}, "Go through the newest 20 mails", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const json reply = mcp.call("prompts/get", c.params);
        if (c.error) {
            // The additional parentheses keep the preprocessor from splitting the braced JSON at
            // its commas.
            EXPECT_EQ(reply["error"], (json{{"code", -32602}, {"message", c.expected}}));
            continue;
        }
        const json& message = reply["result"]["messages"].at(0);
        EXPECT_EQ(message["role"], "user");
        EXPECT_EQ(message["content"]["type"], "text");
        EXPECT_TRUE(message["content"]["text"].get<std::string>().starts_with(c.expected)) << message;
        EXPECT_TRUE(reply["result"]["description"].is_string());
    }
}

TEST_F(McpDispatchTest, unknownMethodsAreNotFound) {
    mcp.initialize();
    // notifications/initialized is unknown here because call() sends an id, which makes it a
    // request. Sent without an id, it would be accepted as a notification.
    for (const std::string method : {"tools/unknown", "notifications/initialized"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(mcp.call(method)["error"], json::parse(R"({"code":-32601,"message":"Method not found"})"));
        EXPECT_EQ(mcp.lastEvent("mcp.protocol_errors"), "Unbekannte Methode: " + method);
    }
    // These two are known methods with nothing to report: they answer an empty list and an empty
    // object instead of an error.
    EXPECT_EQ(mcp.call("resources/templates/list")["result"], json::parse(R"({"resourceTemplates":[]})"));
    EXPECT_EQ(mcp.call("ping")["result"], json::object());
}

// With no executor the server still answers: the list is empty, and a name that other tests can
// call is reported like any unknown tool.
TEST(McpDispatchWithoutToolsTest, withoutAnExecutorNoToolExists) {
    TestMcp mcp;
    mcp.initialize();
    EXPECT_EQ(mcp.call("tools/list")["result"], json::parse(R"({"tools":[]})"));
    EXPECT_EQ(mcp.call("tools/call", {{"name", "search_documents"}})["error"]["message"],
              "Unknown tool: search_documents");
}

} // namespace
} // namespace trovix::mcp
