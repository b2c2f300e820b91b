// The JSON text writer of the search reply: its bytes are those of
// nlohmann's compact dump with replacement for every string, valid UTF-8 or
// not, and for integers, integer arrays and null.
#include "Trovix/api/internal/JsonText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace trovix::api {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string dumped(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

std::string written(std::string_view text) {
    std::string out = "x"; // the writer appends: what is there stays
    appendJsonString(out, text);
    return out.substr(1);
}

std::string hexOf(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
        hex += ' ';
    }
    return hex;
}

TEST(JsonTextTest, stringsAreWrittenAsTheCompactDumpWritesThem) {
    std::string everyAsciiByte;
    for (int c = 0; c < 0x80; ++c) everyAsciiByte += static_cast<char>(c);
    const std::vector<std::string> texts{
        "",
        "plain text",
        "/Users/anna/Belege/Rechnung 2024.pdf",
        R"(a "quoted" \ back\slash\)",
        "\"\\\"\\\\",
        everyAsciiByte,
        everyAsciiByte + everyAsciiByte + "tail", // escapes beyond the first eight-byte blocks
        std::string("nul\0inside", 10),
        "\x02marked\x03 term...",
        "\x7f delete is copied",
        "M\xc3\xbcller \xc3\x9f",                                 // two-byte sequences
        "\xe2\x82\xac \xef\xbf\xbd \xef\xbf\xbf \xed\x9f\xbf",    // three-byte, up to U+FFFF, U+D7FF
        "\xf0\x9f\x93\x84 \xf4\x8f\xbf\xbf \xf0\x90\x80\x80",    // four-byte, U+10FFFF, U+10000
        "12345678\xc3\xa4" "12345678\n12345678\"",                // specials right after full blocks
        // not well-formed: nlohmann's replacement decides
        "lone \x80 continuation",
        "\xbf",
        "truncated \xc3",
        "truncated \xe2\x82",
        "truncated \xf0\x9f\x93",
        "truncated in the middle \xe2\x82 of text",
        "overlong \xc0\xaf and \xc1\xbf",
        "overlong \xe0\x80\xaf \xe0\x9f\xbf",
        "overlong \xf0\x80\x80\xaf \xf0\x8f\xbf\xbf",
        "surrogate \xed\xa0\x80 \xed\xbf\xbf",
        "above U+10FFFF \xf4\x90\x80\x80",
        "bytes \xf5\x80\x80\x80 \xf8 \xfc \xfe \xff",
        "bad third byte \xe2\x82\x41 and fourth \xf0\x9f\x93\x41",
        "valid \xc3\xa4 then bad \xff then \"quoted\"\n",
    };
    for (const auto& text : texts) EXPECT_EQ(written(text), dumped(OrderedJson(text))) << hexOf(text);
}

// Every first byte with every second byte, followed by continuation bytes:
// the ranges a lead byte allows for the byte after it are where overlong
// forms, surrogates and code points beyond U+10FFFF are told apart.
TEST(JsonTextTest, everyLeadAndSecondByteIsJudgedAsTheDumpJudgesIt) {
    for (int lead = 0; lead < 0x100; ++lead)
        for (int second = 0; second < 0x100; ++second) {
            const std::string text{static_cast<char>(lead), static_cast<char>(second), '\x80', '\xbf', 'a'};
            ASSERT_EQ(written(text), dumped(OrderedJson(text))) << hexOf(text);
        }
}

TEST(JsonTextTest, integersArraysAndNullAreWrittenAsTheDumpWritesThem) {
    std::string out;
    for (const std::int64_t value :
         {std::int64_t{0}, std::int64_t{7}, std::int64_t{-42}, std::int64_t{4294967295},
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        out.clear();
        appendJsonInteger(out, value);
        EXPECT_EQ(out, dumped(OrderedJson(value)));
    }
    for (const auto& values : std::vector<std::vector<std::int64_t>>{{}, {1}, {1, 3, 250}}) {
        out.clear();
        appendJsonIntegers(out, values);
        EXPECT_EQ(out, dumped(OrderedJson(values)));
    }
    out.clear();
    appendJsonNull(out);
    EXPECT_EQ(out, dumped(OrderedJson(nullptr)));
}

} // namespace
} // namespace trovix::api
