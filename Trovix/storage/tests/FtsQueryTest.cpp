// Query language of the full-text and number stores: one table per rule.

#include "Trovix/storage/FtsQuery.hpp"

#include "TrovixGlobal/SearchParameters.hpp"

#include "CaseLabel.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trovix::storage;
using Strings = std::vector<std::string>;

// Checks how typed search text turns into MATCH terms, excluded forms, LIKE patterns and date
// conditions, and how a match-info blob becomes a hit count. No database is opened: the tests hand
// plain values to free functions and compare what comes back. Most queries are built from bare
// text here, which leaves the other fields of FtsQueryInput at their defaults; two tests start
// from SearchParameters instead. Several tests change one field of the same query and ask again,
// so their statements depend on the order they stand in.
FtsQueryInput queryOf(std::string text) {
    FtsQueryInput query;
    query.searchText = std::move(text);
    return query;
}

struct TermsCase {
    std::string text;
    bool quoteNumberGroups;
    Strings terms;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TermsCase. The suffix tells apart the two 12.50 rows, which differ only in the flag.
void PrintTo(const TermsCase& c, std::ostream* os) {
    storagetest::printCaseLabel(c.text + (c.quoteNumberGroups ? "|q" : ""), os);
}

class MatchTerms : public ::testing::TestWithParam<TermsCase> {};

// The vectors are compared in order, so the order of the terms is part of the rule: a quoted
// phrase comes before a bare word even when it was typed last, as the row with the repeated
// Rechnung shows.
TEST_P(MatchTerms, BuildsSafePrefixAndPhraseTerms) {
    const auto& c = GetParam();
    EXPECT_EQ(longEnoughTerms(queryOf(c.text), c.quoteNumberGroups), c.terms) << c.text;
}

// The length rule applies to a whole term, not to each word in it: near/3 survives as "near 3*",
// though 3 alone would be too short. The text with a NUL passes its length of 15 because a plain
// literal would end at the NUL. The literal after \x01 is split because "bed" consists of hex
// digits and would be read into the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchTerms,
    ::testing::Values(TermsCase{"Invoice", false, {"invoice*"}}, TermsCase{"-memo report", false, {"report*"}},
                      TermsCase{"\"Max Planck Str\"", false, {"\"max planck str*\""}},
                      TermsCase{"\"Max-Planck (Str)\"", false, {"\"max planck str*\""}},
                      // a bare 12.50* is read by FTS4 as 12 AND 50*: the same words, spelt safely
                      TermsCase{"12.50", false, {"12 50*"}}, TermsCase{"12.50", true, {"\"12 50*\""}},
                      TermsCase{"2023-0042", true, {"\"2023 0042*\""}}, TermsCase{"a12.50", true, {"a12 50*"}},
                      TermsCase{"e-mail", false, {"e mail*"}},
                      TermsCase{"foo(bar)baz", false, {"foo*", "bar*", "baz*"}},
                      TermsCase{"Straße", false, {"strasse*"}}, TermsCase{"Crème brûlée", false, {"creme*", "brulee*"}},
                      TermsCase{
                          "ORR AND NOT NEAR", false, {"orr*", "and*", "not*", "near*"}}, // lower-cased: no operators
                      TermsCase{"ab cd", false, {}},                                     // shorter than 3 characters
                      TermsCase{"... ---", false, {}},                                   // no letter or number
                      // query syntax typed by the user never reaches the MATCH text as syntax
                      TermsCase{"urlPath:secret", false, {"urlpath secret*"}}, TermsCase{"^start", false, {"start*"}},
                      TermsCase{"pre*fix", false, {"pre fix*"}}, TermsCase{"\"a*b ^c\"", false, {"\"a b c*\""}},
                      TermsCase{"ab\"cd", false, {"abcd*"}}, // a stray quote is folded away
                      TermsCase{"«ab:cd»", false, {"\"ab cd*\""}}, TermsCase{"near/3 x", false, {"near 3*"}},
                      // NUL, other control characters and white space inside a term separate
                      // words as a blank does: each piece meets the length rule on its own
                      TermsCase{{"secret\0x report", 15}, false, {"secret*", "report*"}},
                      TermsCase{"secret\tx report", false, {"secret*", "report*"}},
                      TermsCase{"tab\x01"
                                "bed\x7f \u0085next",
                                false,
                                {"tab*", "bed*", "next*"}},
                      TermsCase{"(ab)cdef", false, {"cdef*"}},
                      // each distinct term once
                      TermsCase{"Rechnung rechnung RECHNUNG \"rechnung\"", false, {"\"rechnung*\"", "rechnung*"}}));

TEST(FtsQueryTest, ANonAsciiByteIsFoundWhereverItStands) {
    // Every length up to three words and every position of the one byte.
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string ascii(length, 'a');
        // Length 0 is checked here alone, as the inner loop has no position to try: an empty text
        // counts as ASCII.
        EXPECT_FALSE(containsNonAscii(ascii)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = ascii;
            // 0xC3 alone is an incomplete UTF-8 sequence, so the answer has to come from the
            // byte's high bit and not from decoding characters.
            text[at] = static_cast<char>(0xC3);
            EXPECT_TRUE(containsNonAscii(text)) << length << " " << at;
        }
    }
    // The literal is split before the e, which is a hex digit and would otherwise be read as part
    // of \x9f.
    EXPECT_TRUE(containsNonAscii("Gr\xc3\xbc\xc3\x9f" "e"));
}

TEST(FtsQueryTest, MinimumLengthCountsCharacters) {
    auto query = queryOf("äöü ab");
    // The three umlauts are six bytes and fold to six letters. With a minimum of 4 the term is
    // refused all the same, so the length is taken in characters before folding.
    EXPECT_EQ(longEnoughTerms(query, false), (Strings{"aeoeue*"}));
    query.minSearchCharCount = 4;
    EXPECT_TRUE(longEnoughTerms(query, false).empty());
}

TEST(FtsQueryTest, LegacyFoldingChangesTermsAndExcludedForms) {
    auto query = queryOf("crème -Ærø -plain");
    EXPECT_EQ(longEnoughTerms(query, false), (Strings{"creme*"}));
    // The default folding gives one form for each exclusion: Ærø becomes aero only.
    EXPECT_EQ(excludedTermForms(query), (Strings{"aero", "plain"}));

    // A pending refold adds the legacy form to the exclusions, so Ærø gives both aero and ærø,
    // while "plain" is alike in both foldings and appears once. The searched term keeps the
    // current folding.
    query.refoldPending = true;
    EXPECT_EQ(longEnoughTerms(query, false), (Strings{"creme*"}));
    EXPECT_EQ(excludedTermForms(query), (Strings{"aero", "ærø", "plain"}));

    query.refoldPending = false;
    // Legacy folding switches the searched term to crème*, but the exclusions still carry both
    // forms.
    query.legacyFolding = true;
    EXPECT_EQ(longEnoughTerms(query, false), (Strings{"crème*"}));
    EXPECT_EQ(excludedTermForms(query), (Strings{"aero", "ærø", "plain"}));
}

TEST(FtsQueryTest, ALongPhraseOrExclusionInAnotherScriptIsSearchedAsDocumentsAreFolded) {
    // Over 1000 characters beyond ASCII: folded as a document's text is, not
    // dropped (which left the other word alone to find, or excluded nothing).
    std::string japanese;
    // 334 times three characters make 1002, just past a thousand, and 3006 bytes in UTF-8.
    for (int i = 0; i < 334; ++i) japanese += "請求書";
    EXPECT_EQ(longEnoughTerms(queryOf("\"" + japanese + "\" Rechnung"), false),
              (Strings{"\"" + japanese + "*\"", "rechnung*"}));
    EXPECT_EQ(excludedTermForms(queryOf("Rechnung -" + japanese)), Strings{japanese});
}

TEST(FtsQueryTest, ExcludedFormsSkipShortAndEmptyTermsAndRepeats) {
    // Nothing is left to exclude: x has no minus sign, ab has two characters, and the last term is
    // only quotes, which fold away.
    EXPECT_EQ(excludedTermForms(queryOf("x -ab -\"\"\"")), Strings{});
    // The length 30 covers the literal's 29 characters and its closing NUL. The inner NUL becomes
    // a blank within one excluded form, whereas in a searched term it separates two terms; the one
    // at the end adds nothing.
    EXPECT_EQ(excludedTermForms(queryOf(std::string("x -memo -Memo -MEMO -nul\0byte", 30))),
              (Strings{"memo", "nul byte"}));
}

TEST(FtsQueryTest, TermCountAndLimit) {
    std::string words;
    for (int i = 0; i < 64; ++i) words += "word" + std::to_string(i) + " ";
    // word0 to word63 are exactly 64 distinct terms, the largest number still accepted. An
    // exclusion or a phrase on top of them crosses the limit, so both count towards it.
    EXPECT_EQ(queryTermCount(queryOf(words)), 64u);
    EXPECT_FALSE(exceedsTermLimit(queryOf(words)));
    EXPECT_TRUE(exceedsTermLimit(queryOf(words + "-another")));
    EXPECT_TRUE(exceedsTermLimit(queryOf(words + "\"two more\"")));
    // repeats are one term: three hundred copies of one word stay far below the limit
    std::string repeated;
    for (int i = 0; i < 300; ++i) repeated += "rechnung -memo ";
    EXPECT_EQ(queryTermCount(queryOf(repeated)), 2u);
    // Three words of the phrase plus foo and bar make five, although foo.bar is typed as one term.
    EXPECT_EQ(queryTermCount(queryOf("\"max planck str\" foo.bar")), 5u); // every word of a phrase counts
}

TEST(FtsQueryTest, PreparedTermsServeOnlyTheTextTheyWereMadeFrom) {
    trovix::SearchParameters parameters({"/root"}, trovix::SortOrders::relevance);
    parameters.searchText = "rechnung -memo";
    auto query = queryInput(parameters);
    ASSERT_TRUE(query.prepared);
    EXPECT_EQ(longEnoughTerms(query, false), Strings{"rechnung*"});
    EXPECT_EQ(excludedTermForms(query), Strings{"memo"});
    // The prepared terms are still those of the old text; a result of rechnung* or memo here would
    // mean that they were used without comparing the text.
    query.searchText = "quittung";
    EXPECT_EQ(longEnoughTerms(query, false), Strings{"quittung*"});
    EXPECT_EQ(excludedTermForms(query), Strings{});
    query.searchText = "rechnung -memo";
    // The text is again the one the terms were prepared from, but rechnung has eight characters
    // and falls short of nine. Matching text alone is therefore not enough to reuse them.
    query.minSearchCharCount = 9;
    EXPECT_EQ(longEnoughTerms(query, false), Strings{});
}

TEST(FtsQueryTest, LikePatternsEscapeWildcards) {
    EXPECT_EQ(containsPattern("memo"), "%memo%");
    // The percent sign and underscore are LIKE wildcards, and the backslash has to be doubled
    // because it is the escape itself. SQLite has no default escape character, so such a pattern
    // needs an ESCAPE clause in its statement.
    EXPECT_EQ(containsPattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
}

TEST(FtsQueryTest, DateConditions) {
    // A whole number keeps a decimal point, so SQL reads the bound as a real number and not as an
    // integer.
    EXPECT_EQ(decimalText(86400), "86400.0");
    EXPECT_EQ(decimalText(0.5), "0.5");
    EXPECT_EQ(dateFilterSql(2, 0, 86400), "(modificationDate >= 0.0 AND modificationDate <= 86400.0)");
    const std::string all = "(creationDate >= 1.0 AND creationDate <= 2.0) OR (modificationDate >= 1.0 AND "
                            "modificationDate <= 2.0) OR (contentCreated >= 1.0 AND contentCreated <= 2.0)";
    // The first argument is a set of bits: 1 creation, 2 modification, 4 content created. 0
    // selects no column and is taken as all three, the same as 7.
    EXPECT_EQ(dateFilterSql(0, 1, 2), all);
    EXPECT_EQ(dateFilterSql(7, 1, 2), all);
    EXPECT_EQ(dateFilterSql(5, 1, 2),
              "(creationDate >= 1.0 AND creationDate <= 2.0) OR (contentCreated >= 1.0 AND contentCreated <= 2.0)");
    // 9 is 8 + 1. Here the unknown bit is ignored and creation remains, while the expression
    // variant below answers a value outside the known range with all three columns.
    EXPECT_EQ(dateFilterSql(9, 1, 2), "(creationDate >= 1.0 AND creationDate <= 2.0)");
    EXPECT_EQ(dateFilterExpressionSql(9, 1, 2), all);
    EXPECT_EQ(
        dateFilterExpressionSql(6, 1, 2),
        "(modificationDate >= 1.0 AND modificationDate <= 2.0) OR (contentCreated >= 1.0 AND contentCreated <= 2.0)");
}

TEST(FtsQueryTest, MatchCountFromMatchInfo) {
    // p = 2 phrases, c = 7 columns; hits in column 0 of this row at 2 and 2 + 7.
    std::vector<std::uint32_t> blob(2 + 7 * 2, 9);
    // The blob holds p, then c, then c counts for each phrase, so column 0 of phrase i lies at 2 +
    // 7 * i. The other slots hold 9, which makes a read from a wrong column show up in the sum.
    blob[0] = 2;
    blob[1] = 7;
    blob[2] = 3;
    blob[9] = 4;
    // The size is passed in bytes, four for each value. 3 + 4 gives 7.
    EXPECT_EQ(matchCountFromMatchInfo(blob.data(), blob.size() * 4), 7);
    EXPECT_EQ(matchCountFromMatchInfo(blob.data(), 4 * 4), 3); // phrase 2 lies beyond a short blob
    // The count never drops below 1 in these cases: no blob, no phrases, or a phrase with zero
    // hits.
    EXPECT_EQ(matchCountFromMatchInfo(nullptr, 0), 1);
    std::uint32_t none[2] = {0, 7};
    EXPECT_EQ(matchCountFromMatchInfo(none, sizeof none), 1);
    std::uint32_t zero[5] = {1, 1, 0, 0, 0};
    EXPECT_EQ(matchCountFromMatchInfo(zero, sizeof zero), 1);
}

TEST(FtsQueryTest, InputFromSearchParameters) {
    trovix::SearchParameters parameters({"/root"}, trovix::SortOrders::relevance);
    parameters.searchText = "a b";
    // The accent is a separate combining character here; the query is expected to hold the
    // composed é, so the path is normalised on the way.
    parameters.searchInsideUrl = std::filesystem::path("/root/Cafe\u0301");
    parameters.startDate = std::chrono::system_clock::time_point(std::chrono::seconds(10));
    parameters.dateSearchParameter = trovix::DateSearchParameters::modificationDate;
    parameters.refoldPending = true;
    const auto query = queryInput(parameters);
    EXPECT_EQ(query.searchText, "a b");
    EXPECT_EQ(query.searchInsidePath, "/root/Café");
    EXPECT_EQ(query.startDate, 10.0);
    EXPECT_FALSE(query.endDate);
    // A start without an end is not yet a range.
    EXPECT_FALSE(query.hasDateRange());
    EXPECT_EQ(query.dateSearchParameter, 2);
    // Sorting by relevance reaches the store as newest first.
    EXPECT_EQ(query.order, FtsOrder::newestFirst);
    EXPECT_TRUE(query.refoldPending);
    EXPECT_EQ(query.minSearchCharCount, 3);

    // A path that is not UTF-8 keeps its bytes, as stored paths do.
    parameters.searchInsideUrl = std::filesystem::path("/root/caf\xe9");
    EXPECT_EQ(queryInput(parameters).searchInsidePath, "/root/caf\xe9");
}

} // namespace
