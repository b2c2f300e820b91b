// The search run over real indexed folders: the query language against the
// real FTS4 shards, merging, de-duplication, order, limits and totals, the
// existence test, the relevance order and hit pages of a found document.
#include "Trovix/search/SearchRun.hpp"

#include "IndexedFolders.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/indexing/SearchHitPages.hpp"
#include "Trovix/search/QueryValidation.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace trovix;
using namespace trovix::search;
using namespace searchtest;

namespace {

// Duplicates and order are lost here, so this suits only checks of which documents were found. A
// test that checks order or a name listed twice compares names() itself.
std::set<std::string> nameSet(const std::vector<PimItem>& hits) {
    const auto list = names(hits);
    return std::set<std::string>(list.begin(), list.end());
}

// Members are built in this order and destroyed in reverse, so the folders go away before the home
// whose scratch directory their files lie in. A member that works on those files belongs below
// home.
class SearchRunTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    IndexedFolders folders;

    // Runs without a mail search and without a stop request. If runSearch gives no result, the
    // failure is recorded and an empty result is returned, so a test that expects no hits still
    // fails instead of passing by accident.
    SearchRunResult run(const SearchParameters& parameters, std::int64_t limit = unlimitedResults) {
        auto result = runSearch(folders.coreManagerData(), parameters, limit, {}, {});
        // EXPECT rather than ASSERT: ASSERT leaves with a plain return, which does not compile in
        // a function that returns a value.
        EXPECT_TRUE(result);
        return result ? std::move(*result) : SearchRunResult{};
    }
};

// Six documents with mostly different words, so the set of found names shows how each query was
// read. "secret" stands in both d3 and d6, which lets the exclusion and stray quote cases tell a
// narrowed query from a plain one.
TEST_F(SearchRunTest, QueryLanguageAgainstTheIndex) {
    const fs::path root = home.scratch() / "Ablage";
    folders.add(root);
    folders.addDocument(root / "d1.txt", {"Rechnung f\u00fcr M\u00fcller GmbH, Stra\u00dfe 12 in K\u00f6ln"}, day(1));
    folders.addDocument(root / "d2.txt", {"Cr\u00e8me br\u00fbl\u00e9e nach Zo\u00eb, dazu Kaffee"}, day(2));
    folders.addDocument(root / "d3.txt", {"contract: urlPath secret xylophone report (draft) ^start"}, day(3));
    folders.addDocument(root / "d4.txt", {"e-mail an max.planck@example.org"}, day(4));
    folders.addDocument(root / "d5.txt", {"Invoice 2023-0042 total 1.234,56 EUR"}, day(5));
    folders.addDocument(root / "d6.txt", {"the secret stays here"}, day(6));

    using Names = std::set<std::string>;
    // An empty set means that the query must run and find nothing; a run that fails is caught in
    // run().
    struct Case {
        std::string query;
        Names found;
    };
    // Words are joined by "and", and a word also matches as the start of a longer one: "xylo"
    // finds "xylophone". So "draft NEAR report" finds nothing although d3 has both outer words,
    // because "near" is looked for as a word too. The NUL case passes its length, 6 + 1 + 4 + 1 +
    // 6 = 18, since a plain literal would end at the NUL. The \x01 literal is split because the
    // hex escape would otherwise take in the "d" of "draft".
    const Case cases[] = {
        {"rechnung", {"d1.txt"}},
        {"RECHNUNG", {"d1.txt"}},
        {"M\u00fcller", {"d1.txt"}},
        {"Mueller", {"d1.txt"}},
        {"stra\u00dfe", {"d1.txt"}},
        {"STRASSE", {"d1.txt"}},
        {"K\u00f6ln", {"d1.txt"}},
        {"Ko\u0308ln", {"d1.txt"}}, // decomposed umlaut
        {"cr\u00e8me", {"d2.txt"}},
        {"creme brulee", {"d2.txt"}},
        {"Zo\u00eb", {"d2.txt"}},
        {"\"cr\u00e8me br\u00fbl\u00e9e\"", {"d2.txt"}},
        {"\u201ECr\u00e8me Br\u00fbl\u00e9e\u201C", {"d2.txt"}},
        {"\u00ABbr\u00fbl\u00e9e cr\u00e8me\u00BB", {}}, // a phrase keeps its order
        {"\u00ABK\u00f6ln\u00BB", {"d1.txt"}},
        {"k\u00f6ln -rechnung", {}},
        {"kaffee -rechnung", {"d2.txt"}},
        {"secret -xylophone", {"d6.txt"}},
        // the query syntax of FTS4 typed by the user is ordinary punctuation
        {"urlPath:secret", {"d3.txt"}},
        {"combinedHash:1", {}},
        {"^start", {"d3.txt"}},
        {"(draft)", {"d3.txt"}},
        {"rep*ort", {}},
        {"report*", {"d3.txt"}},
        {"draft OR rechnung", {}},
        {"draft NEAR report", {}},
        {"\"secret", {"d3.txt", "d6.txt"}}, // an unclosed quote stays on its word
        {"secret\"", {"d3.txt", "d6.txt"}},
        {"\" : ^ * ( ) -", {}},
        {")(*\"^:-", {}},
        {"e-mail", {"d4.txt"}},
        {"max-planck", {"d4.txt"}},
        {"2023-0042", {"d5.txt"}},
        {"1.234,56", {"d5.txt"}},
        {"-42", {}},
        // NUL and control characters separate words; they never cut the query short
        {std::string("secret\0xylo report", 18), {"d3.txt"}},
        {"report\x01"
         "draft",
         {"d3.txt"}},
        {"secret\treport", {"d3.txt"}},
    };
    // The capture has to start before the first query and be ended by GetCapturedStdout below, or
    // the output of the stores could not be searched.
    testing::internal::CaptureStdout();
    for (const auto& c : cases)
        EXPECT_EQ(nameSet(run(query({root}, c.query, SortOrders::a2z)).items), c.found) << "query: " << c.query;
    // No query reached SQLite as a malformed MATCH (the stores print failures).
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("fts "), std::string::npos) << printed;
}

// The nested root lies inside the archive, so its two documents are answered by both indexes. The
// archive gives 3 + 2 hits, nested 2 and receipts 3: ten hits for eight documents. other.txt lacks
// the word and must stay out even though it is the newest.
TEST_F(SearchRunTest, MergesDeduplicatesSortsAndLimitsAcrossFolders) {
    const fs::path archive = home.scratch() / "Archiv";
    const fs::path nested = archive / "2024";
    const fs::path receipts = home.scratch() / "Belege";
    for (const auto& root : {archive, nested, receipts}) folders.add(root);
    folders.addDocument(archive / "apple.txt", {"Angebot Obst"}, day(3));
    folders.addDocument(archive / "Cherry.txt", {"Angebot Kirschen"}, day(7));
    folders.addDocument(archive / "Zebra.txt", {"Angebot Zoo"}, day(1));
    folders.addDocument(nested / "\u00e4hnlich.txt", {"Angebot \u00e4hnlich"}, day(5));
    folders.addDocument(nested / "b.txt", {"Angebot Bau"}, day(8));
    folders.addDocument(receipts / "c1.txt", {"Angebot Strom"}, day(2));
    folders.addDocument(receipts / "c2.txt", {"Angebot Gas"}, day(6));
    folders.addDocument(receipts / "c3.txt", {"Angebot Wasser"}, day(4));
    folders.addDocument(receipts / "other.txt", {"Vertrag"}, day(9));

    struct Case {
        std::vector<fs::path> roots;
        SortOrders order;
        std::int64_t limit;
        std::vector<std::string> names;
        ResultTotal total;
    };
    // The total depends on two limits. A folder that answers at least limit hits may hold more, so
    // the total is only a lower bound: with limit 3 both the archive (5) and the receipts (3)
    // reach it. If no folder does, the count is exact when the merged list was cut, and complete
    // when everything fits, as with 3 hits under limit 4. An unregistered folder adds no hits and
    // is no error.
    const Case cases[] = {
        // the nested folder's documents are hits of both folders: listed once
        {{archive, nested, receipts},
         SortOrders::new2Old,
         25,
         {"b.txt", "Cherry.txt", "c2.txt", "\u00e4hnlich.txt", "c3.txt", "apple.txt", "c1.txt", "Zebra.txt"},
         ResultTotal::complete()},
        {{archive, nested, receipts},
         SortOrders::old2New,
         25,
         {"Zebra.txt", "c1.txt", "apple.txt", "c3.txt", "\u00e4hnlich.txt", "c2.txt", "Cherry.txt", "b.txt"},
         ResultTotal::complete()},
        // case does not matter, and no locale collation: ä after z
        {{archive, nested, receipts},
         SortOrders::a2z,
         25,
         {"apple.txt", "b.txt", "c1.txt", "c2.txt", "c3.txt", "Cherry.txt", "Zebra.txt", "\u00e4hnlich.txt"},
         ResultTotal::complete()},
        {{archive, receipts},
         SortOrders::z2a,
         3,
         {"\u00e4hnlich.txt", "Zebra.txt", "Cherry.txt"},
         ResultTotal::atLeast(8)}, // the archive answered 5 hits: it may have more
        {{nested, receipts},
         SortOrders::new2Old,
         4,
         {"b.txt", "c2.txt", "\u00e4hnlich.txt", "c3.txt"},
         ResultTotal::exact(5)}, // 2 + 3 hits, neither folder reached the limit
        {{receipts}, SortOrders::new2Old, 4, {"c2.txt", "c3.txt", "c1.txt"}, ResultTotal::complete()},
        {{home.scratch() / "unregistered"}, SortOrders::new2Old, 4, {}, ResultTotal::complete()},
    };
    for (const auto& c : cases) {
        const auto result = run(query(c.roots, "angebot", c.order), c.limit);
        EXPECT_EQ(names(result.items), c.names) << static_cast<int>(c.order) << " limit " << c.limit;
        EXPECT_EQ(result.total, c.total) << static_cast<int>(c.order) << " limit " << c.limit;
        // No case asks for the relevance order, and only that order fills in match counts.
        EXPECT_FALSE(result.relevanceCounts);
    }

    // A file deleted after indexing is no hit, but the total still counts it.
    fs::remove(receipts / "c2.txt");
    // The cut comes before the existence test. Newest first the five hits are b, c2, ähnlich, c3,
    // c1; limit 4 drops c1, then the missing c2 falls out. Three names remain, and c1 does not
    // move up into the gap.
    const auto afterRemoval = run(query({nested, receipts}, "angebot"), 4);
    EXPECT_EQ(names(afterRemoval.items), (std::vector<std::string>{"b.txt", "\u00e4hnlich.txt", "c3.txt"}));
    EXPECT_EQ(afterRemoval.total, ResultTotal::exact(5));
}

// The dates run against the match counts: the document with the most matches is the oldest. A list
// cut by count and one cut by date therefore differ, and the test can tell them apart.
TEST_F(SearchRunTest, RelevanceOrdersTheCutListByMatchCount) {
    const fs::path root = home.scratch() / "Ablage";
    folders.add(root);
    folders.addDocument(root / "once.txt", {"Netto Preis der Ware"}, day(5));
    folders.addDocument(root / "thrice.txt", {"Preis, Preis und nochmals PREIS"}, day(1));
    folders.addDocument(root / "phrase.txt", {"net price, net price"}, day(3));
    folders.addDocument(root / "old.txt", {"preis preis preis preis"}, day(0));

    // The cut keeps the most recently modified hits; only these are ordered.
    auto result = run(query({root}, "preis", SortOrders::relevance), 2);
    // Three documents match: once (day 5), thrice (day 1) and old (day 0). Limit 2 keeps once and
    // thrice by date, then their counts 1 and 3 swap them. old.txt has four matches but is already
    // cut.
    EXPECT_EQ(names(result.items), (std::vector<std::string>{"thrice.txt", "once.txt"}));
    result = run(query({root}, "preis", SortOrders::relevance), 3);
    EXPECT_EQ(names(result.items), (std::vector<std::string>{"old.txt", "thrice.txt", "once.txt"}));
    ASSERT_TRUE(result.relevanceCounts);
    // Captures result by reference, so it reads the run made last. A name that is not listed gives
    // -1, which no real count equals; a listed hit without a count makes at() throw.
    const auto count = [&](const std::string& name) {
        for (const auto& hit : result.items)
            if (hit.fileName() == name) return result.relevanceCounts->at(hit.combinedHash());
        return std::int64_t{-1};
    };
    EXPECT_EQ(count("old.txt"), 4);
    // Case is ignored in counting: "Preis", "Preis" and "PREIS" make three.
    EXPECT_EQ(count("thrice.txt"), 3);
    EXPECT_EQ(count("once.txt"), 1);

    // A phrase and a word inside it count separately.
    result = run(query({root}, "\"net price\" price", SortOrders::relevance));
    EXPECT_EQ(names(result.items), (std::vector<std::string>{"phrase.txt"}));
    // The text "net price, net price" holds the phrase twice and the word "price" twice, 2 + 2 =
    // 4. The list has one hit, so begin() is its entry.
    EXPECT_EQ(result.relevanceCounts->begin()->second, 4);

    // Only excluded terms: no terms to count, the date order stays and there are no counts.
    const auto order =
        sortByMatchCount(run(query({root}, "preis")).items, query({root}, "-preis"), folders.coreManagerData(), {});
    EXPECT_EQ(names(order.items), (std::vector<std::string>{"once.txt", "thrice.txt", "old.txt"}));
    EXPECT_TRUE(order.counts.empty());

    // The stop is requested before either call, so the outcome does not depend on timing.
    // sortByMatchCount reports it by throwing, while runSearch returns no result; callers of the
    // two must handle cancellation differently.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(sortByMatchCount(run(query({root}, "preis")).items, query({root}, "preis"), folders.coreManagerData(),
                                  cancelled.get_token()),
                 MyCancellationError);
    EXPECT_FALSE(runSearch(folders.coreManagerData(), query({root}, "preis"), 25, {}, cancelled.get_token()));
}

TEST_F(SearchRunTest, MailHitsJoinTheFolderHits) {
    const fs::path root = home.scratch() / "Ablage";
    folders.add(root);
    const auto document = folders.addDocument(root / "brief.txt", {"Termin am Montag"}, day(2));
    // The received day fills all three dates, so the mail's place in the list follows from that
    // one number. The id goes into both the identity and the name, which makes the mails
    // distinguishable in the result.
    const auto mail = [&](std::string id, int received) {
        return PimItem(stableUuid("mail:" + id), id, "Termin " + id, 1, 1, 0, day(received), day(received),
                       day(received), PimItemTypes::emailMessage, SearchResultTypes::normal,
                       PimItemProcessingStates::complete, "Apple Mail", std::nullopt, std::nullopt);
    };
    // A mail whose id is a document's path never displaces the document.
    const MailSearch mailSearch = [&](const SearchParameters& parameters, std::int64_t limit) {
        // The mail search is handed the same query text and the same limit as the folders.
        EXPECT_EQ(parameters.searchText, "termin");
        EXPECT_EQ(limit, 2);
        return MailSearchResult{{mail("<a@x>", 3), mail(document.urlString(), 9)}, 40, false};
    };
    // The mail that carries the document's path is dated day 9 and would lead the list if it were
    // kept. It is dropped as a duplicate, leaving the other mail (day 3) ahead of the document
    // (day 2). The total adds the 40 reported mails to the one document: 41.
    const auto result = runSearch(folders.coreManagerData(), query({root}, "termin"), 2, mailSearch, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(names(result->items), (std::vector<std::string>{"Termin <a@x>", "brief.txt"}));
    EXPECT_EQ(result->total, ResultTotal::exact(41)); // mail hits are never tested for a file
}

TEST_F(SearchRunTest, HitPagesOfAFoundDocument) {
    const fs::path root = home.scratch() / "Ablage";
    folders.add(root);
    folders.addDocument(root / "vertrag.pdf",
                        {"Deckblatt", "Mietvertrag Wohnung", "Nebenkosten", "Mietvertrag und Nebenkosten"}, day(1));
    // The words stand alone on pages 2 and 3 and together on page 4, so the result shows whether
    // pages with both words are preferred over pages with one. Page numbers start at 1.
    const auto parameters = query({root}, "Mietvertrag Nebenkosten");
    const auto result = run(parameters);
    // ASSERT, because items[0] is read below and must exist.
    ASSERT_EQ(result.items.size(), 1u);
    const auto manager = folders.coreManagerData().manager(root);
    const auto terms = indexing::SearchHitPages::terms(parameters);
    EXPECT_EQ(indexing::FolderSearch(*manager).hitPages(result.items[0].combinedHash(), terms, std::nullopt),
              (std::vector<std::int64_t>{4})); // the one page holding both
    EXPECT_EQ(indexing::FolderSearch(*manager).hitPages(
                  result.items[0].combinedHash(), indexing::SearchHitPages::terms(query({root}, "wohnung deckblatt")),
                  std::nullopt),
              (std::vector<std::int64_t>{1, 2})); // no page holds both: either
}

// Seven folders for four workers: some worker has to take more than one folder, and a folder left
// out would show as a missing hit.
TEST_F(SearchRunTest, EveryFolderIsSearchedByTheFourWorkers) {
    std::vector<fs::path> roots;
    for (int i = 0; i < 7; ++i) {
        roots.push_back(home.scratch() / ("Ordner" + std::to_string(i)));
        folders.add(roots.back());
        folders.addDocument(roots.back() / ("notiz" + std::to_string(i) + ".txt"), {"Notiz Einkauf"}, day(i));
    }
    // Each folder answers one hit, far below the limit of 25, so nothing counts as cut short.
    const auto hits = searchFolders(folders.coreManagerData(), query(roots, "einkauf"), 4, 25, {});
    EXPECT_EQ(hits.items.size(), 7u);
    EXPECT_FALSE(hits.cutShort);
    // Nine workers are more than there are folders, which must do no harm. With limit 1, a single
    // hit already reaches the limit and sets cutShort.
    EXPECT_TRUE(searchFolders(folders.coreManagerData(), query(roots, "einkauf"), 9, 1, {}).cutShort);
    std::stop_source stopped;
    // With the stop already requested, searchFolders returns an empty list rather than throwing.
    stopped.request_stop();
    EXPECT_TRUE(
        searchFolders(folders.coreManagerData(), query(roots, "einkauf"), 4, 25, stopped.get_token()).items.empty());
}

// The two folder names differ only in one byte that is not valid UTF-8. Code that swaps such bytes
// for a common replacement character would take both folders for the same one.
TEST_F(SearchRunTest, AFolderWhosePathIsNotUtf8FindsItsDocuments) {
    const fs::path root = home.scratch() / "Caf\xe9";
    const fs::path other = home.scratch() / "Caf\xe8";
    folders.add(root);
    folders.add(other);
    folders.addDocument(root / "Unterlagen" / "karte.txt", {"Speisekarte Fr\u00fchst\u00fcck"}, day(1));
    folders.addDocument(other / "karte.txt", {"Speisekarte Mittag"}, day(2));

    EXPECT_EQ(names(run(query({root}, "speisekarte")).items), (std::vector<std::string>{"karte.txt"}));
    // The root stays the same while searchInsideUrl narrows the search: the sub-folder keeps its
    // document, and a folder outside the root leaves nothing.
    auto inside = query({root}, "speisekarte");
    inside.searchInsideUrl = root / "Unterlagen";
    EXPECT_EQ(names(run(inside).items), (std::vector<std::string>{"karte.txt"}));
    inside.searchInsideUrl = other;
    EXPECT_TRUE(run(inside).items.empty());
    // Both files are called karte.txt, so the count is checked: de-duplication must keep the two
    // paths apart by that one byte.
    EXPECT_EQ(run(query({root, other}, "speisekarte")).items.size(), 2u);
}

TEST_F(SearchRunTest, AQueryOfTooManyWordsFindsNothingAndSaysWhy) {
    const fs::path root = home.scratch() / "Ablage";
    folders.add(root);
    std::string words;
    // Gives 64 different words, wortaa to wortcl (i = 63: 63 / 26 = 2, 63 % 26 = 11). All have the
    // same length, so none is the start of another. The char casts are needed because 'a' + i is
    // an int, which cannot be appended to a string with +.
    for (int i = 0; i < 64; ++i) words += std::string("wort") + char('a' + i / 26) + char('a' + i % 26) + " ";
    folders.addDocument(root / "lang.txt", {words}, day(1));

    // Exactly 64 terms are still accepted; this is the upper edge of the allowed range.
    EXPECT_EQ(run(query({root}, words)).items.size(), 1u);
    EXPECT_FALSE(validationMessage(query({root}, words)));
    // The same word three hundred times is one term.
    std::string repeated;
    for (int i = 0; i < 300; ++i) repeated += "wortaa ";
    EXPECT_EQ(run(query({root}, repeated)).items.size(), 1u);

    // The words end in a space, so "-nicht" stands as a term of its own. Excluded terms count
    // towards the limit too: 64 + 1 = 65.
    const auto tooMany = query({root}, words + "-nicht");
    // The refused query still gives a result, only an empty one, so the reason has to come from
    // validationMessage.
    EXPECT_TRUE(run(tooMany).items.empty());
    const auto message = validationMessage(tooMany);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "The query has 65 search terms; at most 64 can be searched at once.");
    EXPECT_TRUE(message->rejectsQuery);
}

} // namespace
