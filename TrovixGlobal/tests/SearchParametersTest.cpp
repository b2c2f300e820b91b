/*
 * Covers the search query as a value and as a small language. The first tests fix its defaults and
 * what counts as a change, and then the sort orders and the date bits it is built from. The
 * QueryLanguage tests set only the text and read it back as phrases, included terms and excluded
 * terms, or as a cleaned copy made by sanitized(). The minimum word length matters there too,
 * since it decides whether a hyphenated word is split.
 */
#include "TrovixGlobal/SearchParameters.hpp"

#include <gtest/gtest.h>

using namespace trovix;

TEST(SearchParameters, FreshValueHasTheDefaults) {
    SearchParameters p({"/a"}, SortOrders::new2Old);
    EXPECT_EQ(p.searchText, "");
    EXPECT_FALSE(p.searchInsideUrl);
    EXPECT_FALSE(p.startDate);
    EXPECT_FALSE(p.endDate);
    // All three date bits are set: 1 for creation, 2 for modification and 4 for content creation.
    EXPECT_EQ(p.dateSearchParameter.rawValue(), 7);
    EXPECT_FALSE(p.searchWithQuotes);
    EXPECT_EQ(p.minSearchCharCount, 3);
    EXPECT_TRUE(p.fuzzySearch);
    EXPECT_FALSE(p.legacyFolding);
    EXPECT_FALSE(p.refoldPending);

    // The long constructor, given the default values one by one, must build the same query as the
    // short one.
    SearchParameters full({"/a"}, std::nullopt, "", SortOrders::new2Old, std::nullopt, std::nullopt,
                          DateSearchParameters(7), false, true);
    EXPECT_EQ(full, p);
}

TEST(SearchParameters, EveryFieldCountsAsAChange) {
    const SearchParameters base({"/a", "/b"}, SortOrders::relevance);
    // The folders form a set, so the order in which they are given is no change.
    EXPECT_EQ(base, SearchParameters({"/b", "/a"}, SortOrders::relevance));

    // One change for each field, each to a value that differs from the base. A new field needs an
    // entry here, or nothing notices when the comparison leaves it out. A date at the epoch must
    // count as different from no date.
    std::vector<std::function<void(SearchParameters&)>> changes{
        [](auto& p) { p.rootFolderUrlStrings.insert("/c"); },
        [](auto& p) { p.searchInsideUrl = "/a/sub"; },
        [](auto& p) { p.searchText = "x"; },
        [](auto& p) { p.sortOrder = SortOrders::a2z; },
        [](auto& p) { p.startDate = platform::WallTime{}; },
        [](auto& p) { p.endDate = platform::WallTime{}; },
        [](auto& p) { p.dateSearchParameter = DateSearchParameters::creationDate; },
        [](auto& p) { p.searchWithQuotes = true; },
        [](auto& p) { p.minSearchCharCount = 2; },
        [](auto& p) { p.fuzzySearch = false; },
        [](auto& p) { p.legacyFolding = true; },
        [](auto& p) { p.refoldPending = true; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SearchParameters changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

// Folder paths and search text are compared as the reader sees them, so either spelling of an
// accented letter is the same query. Leaving the accent out is a real change.
TEST(SearchParameters, TextsCompareByCanonicalEquivalence) {
    SearchParameters composed({"/home/Caf\u00e9"}, SortOrders::new2Old);
    composed.searchText = "r\u00e9sum\u00e9";
    SearchParameters decomposed({"/home/Cafe\u0301"}, SortOrders::new2Old);
    decomposed.searchText = "re\u0301sume\u0301";
    EXPECT_EQ(composed, decomposed);
    decomposed.searchText = "resume";
    EXPECT_FALSE(composed == decomposed);
}

TEST(SortOrders, RawTextsRoundTripExactly) {
    for (auto order : {SortOrders::a2z, SortOrders::z2a, SortOrders::new2Old, SortOrders::old2New,
                       SortOrders::relevance, SortOrders::recentlyAdded})
        EXPECT_EQ(sortOrdersFromRawValue(rawValue(order)), order);
    EXPECT_EQ(sortOrdersFromRawValue("recentlyAdded"), SortOrders::recentlyAdded);
    EXPECT_EQ(rawValue(SortOrders::new2Old), "new2Old");
    // Matching is exact, including upper and lower case, and an unknown text gives no value
    // instead of a default order.
    EXPECT_FALSE(sortOrdersFromRawValue("New2Old"));
    EXPECT_FALSE(sortOrdersFromRawValue(""));
    // The hash is that of the raw text, so it equals the hash of the same characters in a
    // string_view.
    EXPECT_EQ(std::hash<SortOrders>{}(SortOrders::a2z), std::hash<std::string_view>{}("a2z"));
}

TEST(DateSearchParameters, SetOperations) {
    using D = DateSearchParameters;
    // 5 is 1 + 4: creation and content creation without modification.
    const D five(5);
    EXPECT_TRUE(five.contains(D::creationDate));
    EXPECT_TRUE(five.contains(D::contentCreated));
    EXPECT_FALSE(five.contains(D::modificationDate));
    EXPECT_EQ(five, (D{D::creationDate, D::contentCreated}));
    EXPECT_EQ((five | D::modificationDate).rawValue(), 7);
    // 5 and 6 have only bit 4 in common.
    EXPECT_EQ((five & D(6)).rawValue(), 4);
    EXPECT_TRUE(D::creationDate.isSubset(five));
    EXPECT_TRUE(five.isSuperset(D::contentCreated));
    EXPECT_FALSE(five.isSubset(D::creationDate));
    // Starting from 5, removing 1 leaves 4 and inserting 2 gives 6.
    D d = five;
    d.remove(D::creationDate);
    EXPECT_EQ(d, D::contentCreated);
    d.insert(D::modificationDate);
    EXPECT_EQ(d.rawValue(), 6);
    EXPECT_TRUE(D().isEmpty());
}

namespace {

using Strings = std::vector<std::string>;

// Only the text is set; the minimum word length stays at its default of 3 unless a test changes
// it.
SearchParameters queryOf(std::string text) {
    SearchParameters p({"/a"}, SortOrders::new2Old);
    p.searchText = std::move(text);
    return p;
}

} // namespace

TEST(QueryLanguage, SplitsPhrasesIncludedAndExcludedTerms) {
    // The excluded column is compared with terms(), which returns the words after a dash without
    // that dash.
    struct Case {
        const char* text;
        Strings phrases;
        Strings included;
        Strings excluded;
    };
    // A closed phrase is cut out and what surrounds it is joined: "it's Bob's" has the phrase "s
    // Bob" between its apostrophes, and "it" and "s" remain as "its". An exclusion beats an
    // included word of the same text, as in "foo -foo", but is itself dropped when a phrase holds
    // that word.
    const Case cases[] = {
        {"", {}, {}, {}},
        {"invoice  2023", {}, {"invoice", "2023"}, {}},
        {"\u201Eannual report\u201C 2023 -invoice", {"annual report"}, {"2023"}, {"invoice"}},
        {"\"annual report\" 2023 -invoice", {"annual report"}, {"2023"}, {"invoice"}},
        {"'annual report' 2023", {"annual report"}, {"2023"}, {}},
        // unclosed: no phrase, the opener stays on the first word
        {"\u201Eannual report 2023", {}, {"\u201Eannual", "report", "2023"}, {}},
        {"\u201E\u201C foo", {}, {"\u201E\u201C", "foo"}, {}}, // an empty pair is no phrase
        {"\u201E  \u201C foo", {"  "}, {"foo"}, {}},           // spaces only: a phrase of spaces
        {"\u201EBericht\u201D", {"Bericht"}, {}, {}},
        {"'a b' \u00ABc d\u00BB \u201Ee f\u201C \u201Eg h\u201D \u201Ci j\u201D",
         {"a b", "c d", "e f", "g h", "i j"},
         {},
         {}},
        {"\u00ABBericht\u00BB", {"Bericht"}, {}, {}},
        {"\u00BBBericht\u00AB", {}, {"\u00BBBericht\u00AB"}, {}}, // » and ” never open
        {"\u201DBericht\u201D", {}, {"\u201DBericht\u201D"}, {}},
        {"it's Bob's", {"s Bob"}, {"its"}, {}},            // the apostrophes pair up
        {"\u00ABa\" b\u00BB", {"a\" b"}, {}, {}},          // only its own closer ends a phrase
        {"-foo \u201Efoo bar\u201C", {"foo bar"}, {}, {}}, // a word of a phrase is no exclusion
        {"foo -foo", {}, {}, {"foo"}},
        {"- report -", {}, {"report"}, {}}, // a lone dash is neither
        {"--foo", {}, {}, {"-foo"}},
        {"a\tb", {}, {"a\tb"}, {}}, // only U+0020 separates words
        {" \tfoo\n ", {}, {"foo"}, {}},
        {"-\u0301foo", {}, {"-\u0301foo"}, {}},            // a dash with a combining mark is another character
        {"Caf\u00e9 -Cafe\u0301", {}, {}, {"Cafe\u0301"}}, // canonical equivalence
    };
    for (const auto& c : cases) {
        const auto p = queryOf(c.text);
        EXPECT_EQ(p.tokenize(), c.phrases) << c.text;
        EXPECT_EQ(p.includedTerms(), c.included) << c.text;
        EXPECT_EQ(p.terms(), c.excluded) << c.text;
    }
    // A NUL is a character like any other here; the stores keep it out of SQL.
    EXPECT_EQ(queryOf(std::string("secret\0x report", 15)).includedTerms(),
              (Strings{std::string("secret\0x", 8), "report"}));
}

TEST(QueryLanguage, SanitizedSplitsHyphensDropsBackslashesAndReadsNegativeNumbers) {
    struct Case {
        const char* text;
        const char* sanitized;
        // Words shorter than this cannot be searched singly. Rows that leave it out use 3.
        std::int64_t minimum = 3;
    };
    // A hyphenated word is split only if each piece reaches the minimum. "state-of-the-art" holds
    // "of" with 2 characters, so at 3 it becomes a quoted phrase and at 2 it is split. "2023-0042"
    // is split at 4 because both pieces have exactly four. A leading dash is removed only where
    // the query consists of negative numbers.
    const Case cases[] = {
        {"foo-bar", "foo bar"},
        {"state-of-the-art", "\"state-of-the-art\""}, // "of" is too short: a phrase
        {"state-of-the-art", "state of the art", 2},
        {"-foo-bar", "-foo-bar"},
        {"C:\\path", "C:path"},
        {"-42", "42"},
        {"-42 foo", "-42 foo"},         // an included term exists: the dash stays
        {"-12,50  -3.5", "12,50  3.5"}, // spacing between the pieces survives
        {"-.5 -1a", "-.5 -1a"},
        {"\"foo-bar\" baz-qux", "\"foo-bar\" baz qux"}, // nothing inside quotes changes
        {"\"open foo-bar", "\"open foo-bar"},           // nor after an unclosed opener
        {"foo--bar -bar- x-\"y\"", "foo--bar -bar- x-\"y\""},
        {"Stra\u00dfen-Bau\tK\u00f6ln-M\u00fcnchen", "Stra\u00dfen Bau\tK\u00f6ln M\u00fcnchen"},
        {"a1-b2", "\"a1-b2\""},
        {"2023-0042", "2023 0042", 4},
    };
    for (const auto& c : cases) {
        auto p = queryOf(c.text);
        p.minSearchCharCount = c.minimum;
        // Set so that the checks below can show that cleaning the text leaves the other fields as
        // they were.
        p.startDate = platform::WallTime{};
        const auto clean = p.sanitized();
        EXPECT_EQ(clean.searchText, c.sanitized) << c.text;
        EXPECT_EQ(clean.startDate, p.startDate);
        EXPECT_EQ(clean.minSearchCharCount, c.minimum);
    }
    EXPECT_EQ(quoteCharacters().size(), 7u);
}
