/*
 * Tests the two steps behind match counts: taking the terms to count out of a query, and counting
 * them in a text. Terms come from the query's phrases and words, while excluded and too short
 * words give none. The counting works on plain text and a list of terms, so it is tested without a
 * query.
 */
#include "Trovix/search/MatchCounts.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::search;

namespace {

using Strings = std::vector<std::string>;

SearchParameters queryOf(std::string text) {
    SearchParameters parameters({"/a"}, SortOrders::relevance);
    parameters.searchText = std::move(text);
    return parameters;
}

TEST(MatchCountsTest, TermsArePhrasesThenWordsInBothFoldings) {
    struct Case {
        const char* query;
        Strings terms;
    };
    const Case cases[] = {
        {"Invoice -memo", {"invoice"}},
        {"\"net price\" price", {"net price", "price"}},
        {"Cr\u00e8me", {"creme", "cr\u00e8me"}}, // the previous folding kept the accent
        {"Stra\u00dfe strasse", {"strasse"}},    // repeats dropped
        {"ab -only", {}},
        {"\" \t padded \u00a0\"", {"padded"}},
    };
    for (const auto& c : cases) EXPECT_EQ(matchCountTerms(queryOf(c.query)), c.terms) << c.query;
    // A word of over 1000 characters in another script is counted, folded as
    // documents are; the previous folding empties it.
    std::string japanese;
    // Three characters repeated 334 times make 1002, just over the length named above.
    for (int i = 0; i < 334; ++i) japanese += "請求書";
    EXPECT_EQ(matchCountTerms(queryOf(japanese)), Strings{japanese});
}

TEST(MatchCountsTest, CountsOccurrencesWithoutOverlap) {
    struct Case {
        const char* text;
        Strings terms;
        std::int64_t count;
    };
    // Within one term a match uses up its text, so "aaaa" holds "aa" at 0 and 2 but not at 1.
    // Different terms are counted separately: "price" counts again inside "net price", which gives
    // 2 + 2 = 4.
    const Case cases[] = {
        {"invoice Invoice INVOICE", {"invoice"}, 3},
        {"aaaa", {"aa"}, 2},
        {"net price and net price", {"net price", "price"}, 4},
        {"caf\u00e9 cafe\u0301", {"caf\u00e9"}, 2}, // canonically equivalent
        {"cafe", {"caf\u00e9"}, 0},                 // no diacritic folding
        {"anything", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(countOccurrences(c.text, c.terms), c.count) << c.text;
}

} // namespace
