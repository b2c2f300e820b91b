// The JSON-RPC messages and free-form values: decoding rules, equality,
// encoding without absent members, the unsupported-version error.
#include "Trovix/mcp/JsonRpc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace trovix::mcp {
namespace {

using Kind = AnyCodableValue::Kind;

// Whole numbers are tried before doubles, so 1.0 becomes an int. The limit is the int64 range:
// 9223372036854775808 is one above its maximum and falls back to double, while
// -9223372036854775808 is its minimum and still fits.
TEST(JsonRpcTest, valuesDecodeToTheFirstKindThatFits) {
    struct Case {
        std::string json;
        Kind kind;
    };
    const Case cases[] = {
        {"null", Kind::null},        {"true", Kind::bool_},   {"1", Kind::int_},
        {"1.0", Kind::int_},         {"1.5", Kind::double_},  {"\"1\"", Kind::string},
        {"1e300", Kind::double_},    {"9223372036854775808", Kind::double_},
        {"-9223372036854775808", Kind::int_}, {"[1, \"a\"]", Kind::array}, {"{\"a\": {}}", Kind::object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(AnyCodableValue::decode(c.json).kind(), c.kind);
    }
    EXPECT_EQ(AnyCodableValue::decode("3.0").intValue(), 3);
    EXPECT_EQ(*AnyCodableValue::decode("\"12\"").string(), "12");
}

// A value built from the double 1.0 keeps its kind, unlike the decoded text 1.0, and so differs
// from the int 1. Strings compare by canonical equivalence: U+00E9 equals e followed by U+0301,
// though their bytes differ.
TEST(JsonRpcTest, valueEqualityNeedsTheSameKind) {
    struct Case {
        AnyCodableValue a;
        AnyCodableValue b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::int64_t{1}, 1.0, false},
        {"1", std::int64_t{1}, false},
        {0.0, -0.0, true},
        {nan, nan, false},
        {AnyCodableValue::Array{1, 2}, AnyCodableValue::Array{2, 1}, false},
        {AnyCodableValue::decode(R"({"a":1,"b":[true,null]})"), AnyCodableValue::decode(R"({"b":[true,null],"a":1})"),
         true},
        {"caf\u00e9", "cafe\u0301", true}, // composed and decomposed spellings
        {AnyCodableValue(), AnyCodableValue(nullptr), true},
    };
    for (const Case& c : cases) {
        // NaN has no JSON encoding, so its row is traced as "?".
        SCOPED_TRACE(c.a.encoded().value_or("?") + " vs " + c.b.encoded().value_or("?"));
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(JsonRpcTest, idsAreTextsWholeNumbersOrNull) {
    EXPECT_EQ(JsonRpcId::decode(7), JsonRpcId(std::int64_t{7}));
    EXPECT_EQ(JsonRpcId::decode(7.0), JsonRpcId(std::int64_t{7}));
    EXPECT_EQ(JsonRpcId::decode("7"), JsonRpcId(std::string("7")));
    // A reply has to carry the id in the type the client used, so the text "7" and the number 7
    // must not be mixed up.
    EXPECT_FALSE(JsonRpcId(std::string("7")) == JsonRpcId(std::int64_t{7}));
    EXPECT_EQ(JsonRpcId::decode(nullptr), JsonRpcId());
    for (const char* bad : {"1.5", "true", "[1]", "{}"}) {
        SCOPED_TRACE(bad);
        try {
            JsonRpcId::decode(nlohmann::json::parse(bad));
            // Reached only when nothing was thrown. It records a failure without throwing, so the
            // handler below can't swallow it.
            ADD_FAILURE() << "decoded";
        } catch (const McpCodingError& e) {
            EXPECT_EQ(e.description, "Expected String, Int or null for JSON-RPC id");
        }
    }
}

TEST(JsonRpcTest, requestsDecodeOrFailAsAWhole) {
    // Members a request doesn't know, here result and extra, are ignored and don't make it
    // invalid.
    const auto request = JsonRpcRequest::decode(
        std::string_view(R"({"jsonrpc":"2.0","id":"a","method":"m","params":{"x":[1]},"result":5,"extra":1})"));
    EXPECT_EQ(request.jsonrpc, "2.0");
    EXPECT_EQ(request.id, JsonRpcId(std::string("a")));
    EXPECT_EQ(request.method, "m");
    ASSERT_TRUE(request.params);
    EXPECT_EQ(request.params->at("x"), AnyCodableValue(AnyCodableValue::Array{1}));

    // A null id or null params reads as absent, whereas an empty params object stays present.
    EXPECT_FALSE(JsonRpcRequest::decode(std::string_view(R"({"jsonrpc":"2.0","id":null,"method":"m"})")).id);
    EXPECT_FALSE(JsonRpcRequest::decode(std::string_view(R"({"jsonrpc":"2.0","method":"m","params":null})")).params);
    EXPECT_TRUE(JsonRpcRequest::decode(std::string_view(R"({"jsonrpc":"2.0","method":"m","params":{}})"))
                    .params->empty());

    // In turn: params as an array, a fractional id, no method, no jsonrpc, jsonrpc as a number, no
    // object at all, and an unclosed object. None may yield a partly filled request.
    for (const char* bad : {
             R"({"jsonrpc":"2.0","method":"m","params":[1]})",
             R"({"jsonrpc":"2.0","id":1.5,"method":"m"})",
             R"({"jsonrpc":"2.0","id":1})",
             R"({"method":"m"})",
             R"({"jsonrpc":2,"method":"m"})",
             R"(42)",
             R"({"jsonrpc":"2.0","method":"m")",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(JsonRpcRequest::decode(std::string_view(bad)), McpCodingError);
    }
}

// The brackets are balanced, so depth is the only fault. Recursing 100000 levels could exhaust the
// stack, which no caller can catch, so an McpCodingError has to come first.
TEST(JsonRpcTest, nestingBeyondTheBoundIsRefusedNotRecursedInto) {
    const int depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_THROW(AnyCodableValue::decode(deep), McpCodingError);
    // The same nesting inside params shows that the bound also holds when a whole request is
    // decoded.
    const std::string params = R"({"jsonrpc":"2.0","method":"m","params":{"a":)" + deep + "}}";
    EXPECT_THROW(JsonRpcRequest::decode(std::string_view(params)), McpCodingError);
}

TEST(JsonRpcTest, responsesWriteOnlyWhatIsPresent) {
    // The id is written even when null, while the unset data member is left out.
    const auto error = JsonRpcResponse::failure(JsonRpcId(), JsonRpcError{-32600, "Invalid Request", {}});
    EXPECT_EQ(nlohmann::json::parse(*error.encoded()),
              nlohmann::json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"));
    const auto success = JsonRpcResponse::success(JsonRpcId(std::int64_t{3}), AnyCodableValue::Object{{"x", 1.5}});
    EXPECT_EQ(nlohmann::json::parse(*success.encoded()),
              nlohmann::json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"x":1.5}})"));
    // The bridge hands on each reply as one line, so a line break inside would split the message.
    EXPECT_EQ(success.encoded()->find('\n'), std::string::npos);

    // JSON has no infinity or NaN. One such value deep inside leaves the whole response without an
    // encoding, so callers must check the result.
    const auto infinite = JsonRpcResponse::success(JsonRpcId(), AnyCodableValue::Array{HUGE_VAL});
    EXPECT_FALSE(infinite.encoded());
    EXPECT_FALSE(AnyCodableValue(std::nan("")).encoded());
}

TEST(JsonRpcTest, unsupportedProtocolVersionNamesWhatIsSupported) {
    const auto error = JsonRpcError::unsupportedProtocolVersion("2024-11-05");
    EXPECT_EQ(error.code, -32022);
    EXPECT_EQ(error.message, "Unsupported protocol version: 2024-11-05");
    // Arrays compare in order, so this also fixes that the newer version is listed first.
    EXPECT_EQ(error.json()["data"], nlohmann::json::parse(R"({"supported":["2025-06-18","2025-03-26"]})"));
}

TEST(JsonRpcTest, stringArrayKeepsTheTexts) {
    // Entries of other types are skipped without failing the rest. An empty array gives an empty
    // list, but a value that is no array gives nothing.
    EXPECT_EQ(AnyCodableValue::decode(R"(["a", 1, "b", null])").stringArray(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(AnyCodableValue::decode("[]").stringArray(), std::vector<std::string>{});
    EXPECT_FALSE(AnyCodableValue("a").stringArray());
}

} // namespace
} // namespace trovix::mcp
