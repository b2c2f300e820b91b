#include "UlaTools/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The valid start of a text ends before its first malformed sequence, and a
// text is valid exactly when that start is all of it.
TEST(Utf8Test, TheValidPrefixEndsBeforeTheFirstMalformedSequence) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::size_t prefix;
    } cases[] = {
        {"", 0},
        {"Grüße, 東京 😀", std::string("Grüße, 東京 😀").size()},
        {"ab\xff" "cd", 2},               // a byte that starts nothing
        {"ab\xc3", 2},                    // a sequence cut at the end
        {"ab\xc3(", 2},                   // a lead byte without its continuation
        {"a\xc0\xaf", 1},                 // an overlong form
        {"a\xed\xa0\x80z", 1},            // a surrogate
        {"ä\x80", std::string("ä").size()}, // a continuation byte alone
        {"a\0b"s, 3},                     // NUL is a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ula::validUtf8Prefix(c.text), c.prefix) << c.text;
        EXPECT_EQ(ula::isValidUtf8(c.text), c.prefix == c.text.size()) << c.text;
    }
}
