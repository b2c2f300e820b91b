#include "TrovixGlobal/QuotedSearchText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(QuotedSearchText, AQueryIsAQuotedPhraseWhenItsTrimmedEndsAreQuotesAroundAtLeastOneCharacter) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\"invoice 2024\"", true},
        {"  'abc'  ", true},
        {"\n\t\u201EAngebot\u201C\r\n", true},
        {"\u00ABRechnung\u00BB", true},
        {"\"x\"", true},
        {"\u00AB" "abc\"", true}, // the ends need not match
        {"\u2018a\u201B", true},
        {"\"a", false},
        {"\"\"", false},
        {"  \"\"  ", false},
        {"abc\"", false},
        {"\"abc", false},
        {"", false},
        {"   ", false},
        {"`abc`", false},
        {"\"e\u0301\"", true},       // a letter with a combining accent is one character
        {"\"abc\"\u0301", false},    // an accent on the closing quote makes another character
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(trovix::isQuotedSearchText(text), quoted) << text;
}
