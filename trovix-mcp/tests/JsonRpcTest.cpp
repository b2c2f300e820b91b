/*
 * Checks the text handling between JSON-RPC lines and HTTP bodies. In one direction a line is
 * parsed into messages, whose ids become keys; in the other a reply body, plain JSON or an event
 * stream, becomes one output line, or nothing when it holds no usable reply. Error bodies are
 * reduced to a short detail text, and batch replies are joined into one array. The functions are
 * called with literal text and share no state, so the tests can run in any order.
 */
#include "trovix-mcp/JsonRpc.hpp"

#include <gtest/gtest.h>

namespace trovix::bridge {
namespace {

TEST(JsonRpcTest, trimRemovesOnlyTabLineFeedReturnAndSpace) {
    EXPECT_EQ(trimWhitespace(" \t\r\n{\"a\":1}\r\n "), "{\"a\":1}");
    EXPECT_EQ(trimWhitespace(" \t\r\n"), "");
    EXPECT_EQ(trimWhitespace("\f{}\xC2\xA0"), "\f{}\xC2\xA0"); // form feed and no-break space stay
}

TEST(JsonRpcTest, parseClassifiesLines) {
    using Kind = Incoming::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::vector<std::string> raws;
    };
    // A single message keeps its bytes, here even the space after the first comma, while batch
    // elements are re-encoded compactly with their keys in the original order, z before a. An
    // array of one element is still a batch, and a bare scalar is malformed although it is valid
    // JSON.
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0", "id":1,"method":"ping"})",
         Kind::single,
         {R"({"jsonrpc":"2.0", "id":1,"method":"ping"})"}},
        {R"([{"id":1, "method":"a","params":{"z":1,"a":2}}, 7])",
         Kind::batch,
         {R"({"id":1,"method":"a","params":{"z":1,"a":2}})", "7"}},
        {R"([{"id":1}])", Kind::batch, {R"({"id":1})"}},
        {"[]", Kind::emptyBatch, {}},
        {"42", Kind::malformed, {}},
        {R"("text")", Kind::malformed, {}},
        {"null", Kind::malformed, {}},
        {"true", Kind::malformed, {}},
        {"{not json", Kind::malformed, {}},
        {R"({"a":1} {"b":2})", Kind::malformed, {}},
    };
    for (const auto& c : cases) {
        const auto incoming = Incoming::parse(c.line);
        EXPECT_EQ(incoming.kind, c.kind) << c.line;
        std::vector<std::string> raws;
        for (const auto& m : incoming.messages) raws.push_back(m.raw);
        EXPECT_EQ(raws, c.raws) << c.line;
    }
    // A scalar batch element is a message without id or method.
    const auto batch = Incoming::parse(R"([{"id":"x","method":"m","params":[1]}, 7])");
    EXPECT_EQ(batch.messages[0].id, Json("x"));
    EXPECT_EQ(batch.messages[0].method, "m");
    EXPECT_EQ(batch.messages[0].params, Json::array({1}));
    // The element 7 has no id, which is all it takes to count as a notification.
    EXPECT_TRUE(batch.messages[1].isNotification());
    EXPECT_FALSE(batch.messages[1].method);
}

TEST(JsonRpcTest, aLineNestedDeeperThanTheApplicationTakesIsMalformed) {
    // The outer brackets in the calls below add one level, so nested(maxNesting - 1) lands exactly
    // on the limit and nested(maxNesting) is one past it.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(Incoming::parse("[" + nested(JsonRpc::maxNesting - 1) + "]").kind, Incoming::Kind::batch);
    // Re-encoding the batch's element took a stack frame per level: a line
    // of a few MiB ended the bridge.
    EXPECT_EQ(Incoming::parse("[" + nested(JsonRpc::maxNesting) + "]").kind, Incoming::Kind::malformed);
    EXPECT_EQ(Incoming::parse("[" + nested(2'000'000) + "]").kind, Incoming::Kind::malformed);
    // The string starts with an escaped quote. A depth count that took it for the end of the
    // string would see the 1000 brackets as nesting and refuse a flat message.
    EXPECT_EQ(Incoming::parse(R"({"a":"\")" + nested(1000) + R"(","b":[1]})").kind, Incoming::Kind::single)
        << "brackets in strings";
    // Reply bodies are held to a depth limit too, and give no line instead of an error kind.
    EXPECT_EQ(JsonRpc::line(nested(2'000'000), "application/json"), std::nullopt);
}

TEST(JsonRpcTest, idKeysTellStringsFromNumbers) {
    const auto key = [](const std::string& message) {
        return Message::idKey(Incoming::parse(message).messages.front().id);
    };
    // The prefix keeps the string "5" and the number 5 apart. Numbers are keyed by value, so 5.0
    // and 5 share a key, and so do true and 1. Null, objects and arrays give no key, the same as
    // an absent id.
    EXPECT_EQ(key(R"({"id":"5"})"), "s:5");
    EXPECT_EQ(key(R"({"id":5})"), "n:5");
    EXPECT_EQ(key(R"({"id":-12})"), "n:-12");
    EXPECT_EQ(key(R"({"id":5.0})"), "n:5");
    EXPECT_EQ(key(R"({"id":true})"), "n:1");
    EXPECT_EQ(key(R"({"id":false})"), "n:0");
    EXPECT_EQ(key(R"({"id":null})"), std::nullopt);
    EXPECT_EQ(key(R"({"id":{"a":1}})"), std::nullopt);
    EXPECT_EQ(key(R"({"id":[1]})"), std::nullopt);
    EXPECT_EQ(key(R"({"method":"m"})"), std::nullopt);
    // An id that is present but null is treated like a missing one.
    EXPECT_TRUE(Incoming::parse(R"({"id":null,"method":"m"})").messages.front().isNotification());
}

TEST(JsonRpcTest, errorLineIsCompactWithNullIdWhenAbsent) {
    EXPECT_EQ(
        JsonRpc::errorLine(std::nullopt, -32700, "Parse error: input is not valid JSON"),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: input is not valid JSON"}})");
    EXPECT_EQ(JsonRpc::errorLine(Json("a"), -32000, "x"),
              R"({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"x"}})");
    // Bytes that aren't UTF-8 (from a host name, say) don't cost the reply.
    EXPECT_TRUE(JsonRpc::errorLine(Json(1), -32000, "host \xFF"));
}

TEST(JsonRpcTest, lineTurnsReplyBodiesIntoOneLine) {
    struct Case {
        std::string body;
        std::optional<std::string> contentType;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0", "id":1, "result":{"b":1,"a":"\u00e9"}})", "application/json",
         R"({"jsonrpc":"2.0", "id":1, "result":{"b":1,"a":"\u00e9"}})"},
        {"{\n  \"id\": 1,\n  \"result\": {\"b\": 1, \"a\": 2}\n}", "application/json",
         R"({"id":1,"result":{"b":1,"a":2}})"},
        {"event: message\ndata: {\"id\":1}\n\n", "text/event-stream", R"({"id":1})"},
        {"event: message\r\nid: 4\r\ndata: {\"id\":1}\r\n\r\n", "TEXT/EVENT-STREAM; charset=utf-8", R"({"id":1})"},
        {"data: {\"id\":1}\n\ndata: {\"id\":2}\n\n", "text/event-stream", std::nullopt},
        {"[{\"id\":1},{\"id\":2}]", std::nullopt, "[{\"id\":1},{\"id\":2}]"},
        {"42", "application/json", std::nullopt},
        {"Bad gateway", "text/plain", std::nullopt},
        {"", "application/json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonRpc::line(c.body, c.contentType), c.line) << c.body;
}

TEST(JsonRpcTest, sseDataJoinsDataPayloadsAndLeavesOtherBytesAlone) {
    // The payloads {"a": and 1} are trimmed and joined with nothing between them. U+2028 ends a
    // line here; otherwise id: 3 would become part of the second payload.
    EXPECT_EQ(JsonRpc::sseData("event: e\ndata:  {\"a\":\t\n: comment\ndata:1}\u2028id: 3\n"), "{\"a\":1}");
    EXPECT_EQ(JsonRpc::sseData("data:\xC2\xA0x\xE3\x80\x80\n"), "x"); // space separators trimmed
    // The field name must be lower case and start the line, so neither line counts and the result
    // is empty, not absent.
    EXPECT_EQ(JsonRpc::sseData("Data: x\n data: y\n"), "");
    EXPECT_EQ(JsonRpc::sseData("data: \xFF\n"), "data: \xFF\n"); // not UTF-8: unchanged
}

TEST(JsonRpcTest, detailFindsTheMessageOfAnErrorBody) {
    const std::string plain300(300, 'x');
    struct Case {
        std::string body;
        std::optional<std::string> detail;
    };
    // An error object's message or a non-empty error string comes first, then message, then
    // detail; an empty string is passed over. A JSON object without these gives nothing, while
    // other text is used itself, cut to 200 bytes before trimming: two spaces and 300 x leave 198
    // x. In the last case the cut splits a two-byte character, and the stray byte becomes U+FFFD.
    const std::vector<Case> cases{
        {R"({"error":{"code":"forbidden","message":"Request rejected"}})", "Request rejected"},
        {R"({"error":"Missing or invalid Bearer token"})", "Missing or invalid Bearer token"},
        {R"({"error":"","message":"second","detail":"third"})", "second"},
        {R"({"error":{"code":1},"detail":{"message":"deep"}})", "deep"},
        {R"({"status":"nothing to say"})", std::nullopt},
        {"  Bad gateway \n", "Bad gateway"},
        {"  " + plain300, std::string(198, 'x')},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {R"(["a list"])", R"(["a list"])"},
        {std::string(199, 'a') + "\xC3\xA9", std::string(199, 'a') + "\xEF\xBF\xBD"}, // a cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(JsonRpc::detail(c.body), c.detail) << c.body;
}

TEST(JsonRpcTest, batchLineJoinsTheUsableReplies) {
    // An unusable reply is dropped without costing the others theirs.
    EXPECT_EQ(JsonRpc::batchLine({R"({"id":1})", "oops", R"({"id":2,"z":0,"a":1})"}),
              R"([{"id":1},{"id":2,"z":0,"a":1}])");
    EXPECT_EQ(JsonRpc::batchLine({}), std::nullopt);
    // 7 parses as JSON but isn't a reply object. With nothing left the result is no line, not an
    // empty array.
    EXPECT_EQ(JsonRpc::batchLine({"oops", "7"}), std::nullopt);
}

TEST(JsonRpcTest, jsonRpcRepliesAreToldFromOtherJson) {
    EXPECT_TRUE(JsonRpc::isJsonRpc(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"m"}})"));
    EXPECT_TRUE(JsonRpc::isJsonRpc(R"([{"jsonrpc":"2.0","id":1,"result":{}}])"));
    // An error member alone isn't enough: this body lacks the jsonrpc member that the accepted
    // ones carry.
    EXPECT_FALSE(JsonRpc::isJsonRpc(R"({"error":{"code":"payload_too_large","message":"m"}})"));
    EXPECT_FALSE(JsonRpc::isJsonRpc("[]"));
}

} // namespace
} // namespace trovix::bridge
