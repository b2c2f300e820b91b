#include "Trovix/indexing/SearchHitPages.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::indexing;
using SearchHitPages::Term;

namespace {

using Words = std::vector<std::string>;

storage::OcrFoldedLine line(std::int64_t page, std::string text) {
    return {page, std::move(text)};
}

SearchParameters queryOf(std::string text) {
    SearchParameters parameters({"/a"}, SortOrders::new2Old);
    parameters.searchText = std::move(text);
    return parameters;
}

TEST(SearchHitPagesTest, TermsFromPhrasesThenWordsInBothFoldings) {
    struct Case {
        const char* query;
        std::vector<Term> terms;
    };
    const Case cases[] = {
        {"Rechnung -Mahnung", {Term{{Words{"rechnung"}}}}},
        {"\u201EMax-Planck Stra\u00dfe\u201C Gr\u00f6\u00dfe",
         {Term{{Words{"max", "planck", "strasse"}}}, Term{{Words{"groesse"}}}}},
        // the previous folding kept accents other than umlauts: a second form
        {"Cr\u00e8me", {Term{{Words{"creme"}, Words{"cr\u00e8me"}}}}},
        {"ab cd", {}},                                                 // shorter than three characters
        {"\"...\" ???", {}},                                           // nothing left after folding
        {"port port", {Term{{Words{"port"}}}, Term{{Words{"port"}}}}}, // a repeated candidate gives two terms
    };
    for (const auto& c : cases) EXPECT_EQ(SearchHitPages::terms(queryOf(c.query)), c.terms) << c.query;
    // A phrase of over 1000 characters in another script is looked for as
    // documents are folded; the previous folding emptied it and adds no form.
    std::string japanese;
    for (int i = 0; i < 334; ++i) japanese += "請求書";
    EXPECT_EQ(SearchHitPages::terms(queryOf("\"" + japanese + "\"")), std::vector<Term>{Term{{Words{japanese}}}});
}

TEST(SearchHitPagesTest, PagesHoldingEveryTermElseAnyTerm) {
    const std::vector<storage::OcrFoldedLine> lines = {line(3, "lieferschein maerz"), line(0, "rechnung vom"),
                                                       line(2, "rechnung"), line(0, "maerz"), line(4, "report")};
    struct Case {
        std::vector<Term> terms;
        std::vector<std::int64_t> pages;
    };
    const Case cases[] = {
        {{Term{{Words{"rechnung"}}}, Term{{Words{"maerz"}}}}, {0}},              // both only on page 0
        {{Term{{Words{"maerz", "vom"}}}}, {0}},                                  // a phrase's words in any order
        {{Term{{Words{"rechnung"}}}, Term{{Words{"lieferschein"}}}}, {0, 2, 3}}, // none has both: either
        {{Term{{Words{"maerz"}, Words{"rechnung"}}}}, {0, 2, 3}},                // alternative forms
        {{Term{{Words{"port"}}}}, {4}},                                          // inside a longer word
        {{Term{{Words{"vommaerz"}}}}, {}},                                       // never across two lines
        {{Term{{Words{"faktura"}}}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchHitPages::pages(lines, c.terms), c.pages);
    EXPECT_TRUE(SearchHitPages::pages({}, {Term{{Words{"rechnung"}}}}).empty());
}

TEST(SearchHitPagesTest, MatchesNeedsEveryTermAndComparesCanonically) {
    const auto terms = SearchHitPages::terms(queryOf("Rechnung Caf\u00e9"));
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_TRUE(SearchHitPages::matches("die rechnung im cafe", terms));
    EXPECT_FALSE(SearchHitPages::matches("die rechnung", terms));
    EXPECT_FALSE(SearchHitPages::matches("anything", {}));
    const std::vector<Term> accented = {Term{{Words{"caf\u00e9"}}}};
    EXPECT_TRUE(SearchHitPages::matches("im cafe\u0301", accented)); // decomposed text, composed word
}

} // namespace
