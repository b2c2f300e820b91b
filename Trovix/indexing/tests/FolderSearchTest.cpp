#include "Trovix/indexing/FolderSearch.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

using namespace trovix;
using namespace trovix::indexing;
using storage::FtsTools::legacyNormalize;

namespace {

using Folding = std::function<std::string(std::string_view)>;
const Folding currentFolding = [](std::string_view text) { return storage::FtsTools::normalize(text, true); };
const Folding previousFolding = [](std::string_view text) { return legacyNormalize(text); };

// One folder's four stores and item maps on real SQLite files in a temp home.
class FolderSearchTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::filesystem::path root = home.scratch() / "docs";
    std::filesystem::path storageDir = home.scratch() / "store";
    storage::SqliteDatabaseBalancer items{20, root, storageDir};
    storage::SqliteFtsDatabaseBalancer fts{20, root, storageDir};
    storage::SqliteNumbersDatabaseBalancer numbers{20, root, storageDir};
    storage::SqliteOcrRectsDatabaseBalancer ocr{root, storageDir};
    storage::PimItemsUrlDictAsync dict;
    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();

    FolderSearchTest() { std::filesystem::create_directories(root); }

    FolderIndexParts parts() { return FolderIndexParts{root, root.string(), items, fts, numbers, ocr, dict, token}; }
    FolderSearch folderSearch() { return FolderSearch(parts()); }

    PimItem item(std::uint32_t hash, const std::string& name,
                 PimItemProcessingStates state = PimItemProcessingStates::complete) {
        const std::string path = (root / name).string();
        const WallTime t{};
        return PimItem(stableUuid(path), path, name, hash, 0, 1, t, t, t, PimItemTypes::file, SearchResultTypes::normal,
                       state, root, std::nullopt, std::nullopt);
    }

    /// Full-text and number rows of a document as the processing writes them,
    /// folded with `fold`; the item goes into the folder's item map.
    PimItem addDocument(std::uint32_t hash, const std::string& name, const std::string& text,
                        const Folding& fold = currentFolding, bool known = true) {
        PimItem document = item(hash, name);
        const std::string content = fold(text); // the store appends the name tail
        const auto t = std::chrono::system_clock::now();
        EXPECT_TRUE(fts.sqliteManager(hash % 20)->insertOrUpdate(document.urlString(), name, hash, content, t, t, t));
        EXPECT_TRUE(numbers.sqliteManager(hash % 20)->insertOrUpdate(hash, document.urlString(), name, text, t, t, t));
        if (known) dict.mergePimItems({document});
        return document;
    }

    SearchParameters query(const std::string& text) {
        return SearchParameters({root.string()}, std::nullopt, text, SortOrders::new2Old, std::nullopt, std::nullopt,
                                DateSearchParameters{}, false, true);
    }

    void setFoldingVersion(std::int64_t version) {
        platform::SettingsStore::standard().set("searchIndexFoldingVersion_" + root.string(), version);
    }

    template <typename Items> static std::set<std::uint32_t> hashesOf(const Items& found) {
        std::set<std::uint32_t> result;
        for (const auto& i : found) result.insert(i.combinedHash());
        return result;
    }
};

std::vector<std::uint32_t> rowHashes(const std::vector<storage::FtsSearchResult>& rows) {
    std::vector<std::uint32_t> result;
    for (const auto& row : rows) result.push_back(row.combinedHash);
    return result;
}

TEST_F(FolderSearchTest, QueriesOfOtherFoldersGetNothing) {
    addDocument(1, "a.txt", "Rechnung Handwerker");
    SearchParameters other = query("rechnung");
    other.rootFolderUrlStrings = {(home.scratch() / "elsewhere").string()};
    EXPECT_TRUE(folderSearch().searchFts(other, 10, false, false).empty());
    EXPECT_TRUE(folderSearch().search(other, 10).empty());
    EXPECT_EQ(folderSearch().searchFts(query("rechnung"), 10, false, false).size(), 1u);
}

TEST_F(FolderSearchTest, SearchFtsAddsPreviousFoldingHitsUntilTheFolderIsRefolded) {
    addDocument(1, "new.txt", "Reise nach Łódź");                    // stored as "lodz"
    addDocument(2, "old.txt", "Ausflug nach Łódź", previousFolding); // stored as "łódź"

    // Version absent: the first pass finds the current row, the second the old one after it.
    EXPECT_EQ(rowHashes(folderSearch().searchFts(query("Łódź"), 10, false, false)), (std::vector<std::uint32_t>{1, 2}));
    setFoldingVersion(1);
    EXPECT_EQ(rowHashes(folderSearch().searchFts(query("Łódź"), 10, false, false)), (std::vector<std::uint32_t>{1}));
    setFoldingVersion(0);
    // A hit of both passes is listed once.
    EXPECT_EQ(rowHashes(folderSearch().searchFts(query("nach"), 10, false, false)).size(), 2u);
}

TEST_F(FolderSearchTest, AQueryReadOnceAnswersEachCallByTheFoldersOwnFolding) {
    addDocument(1, "new.txt", "Reise nach Łódź");                    // stored as "lodz"
    addDocument(2, "old.txt", "Ausflug nach Łódź", previousFolding); // stored as "łódź"
    const auto keys = [](const storage::FtsHitList& list) {
        std::vector<std::uint32_t> hashes;
        for (const auto& hit : list.hits) hashes.push_back(hit.combinedHash);
        return hashes;
    };
    const auto detailed = [&](const FolderSearch::Query& shared) {
        std::vector<storage::FtsSearchResult> hits;
        const auto list = folderSearch().searchHits(shared, 10, false);
        for (const auto& hit : list.hits) hits.push_back(list.result(hit));
        std::set<std::uint32_t> withSnippets;
        for (const auto& [hash, details] : folderSearch().rowDetails(shared, hits, true, true))
            if (details.snippet && details.matchCount) withSnippets.insert(hash);
        return withSnippets;
    };

    // One query, made before the folder is refolded: each call reads the
    // folding as it is then, as a query made anew would.
    SearchParameters both = query("Łódź");
    both.rootFolderUrlStrings = {(home.scratch() / "elsewhere").string(), root.string()};
    const FolderSearch::Query shared(both);
    EXPECT_EQ(keys(folderSearch().searchHits(shared, 10, false)), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(detailed(shared), (std::set<std::uint32_t>{1, 2}));
    setFoldingVersion(1);
    EXPECT_EQ(keys(folderSearch().searchHits(shared, 10, false)), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(keys(folderSearch().searchHits(shared, 10, false)), keys(folderSearch().searchHits(both, 10, false)));
    EXPECT_EQ(detailed(shared), (std::set<std::uint32_t>{1}));

    // A query that names other folders only, or holds too many words, finds nothing here.
    SearchParameters other = query("Łódź");
    other.rootFolderUrlStrings = {(home.scratch() / "elsewhere").string()};
    EXPECT_TRUE(folderSearch().searchHits(FolderSearch::Query(other), 10, false).hits.empty());
    std::string many;
    for (int i = 0; i <= static_cast<int>(storage::maxQueryTerms); ++i) many += "wort" + std::to_string(i) + " ";
    EXPECT_TRUE(folderSearch().searchHits(FolderSearch::Query(query(many + "lodz")), 10, false).hits.empty());
}

TEST_F(FolderSearchTest, SearchFtsAlwaysUsesThreeCharacterMinimum) {
    setFoldingVersion(2);
    addDocument(1, "a.txt", "Lodz");
    SearchParameters strict = query("lodz");
    strict.minSearchCharCount = 10;
    EXPECT_EQ(folderSearch().searchFts(strict, 10, true, true).size(), 1u);
}

TEST_F(FolderSearchTest, SearchUnitesOrIntersectsTextAndNumberHits) {
    setFoldingVersion(2);
    addDocument(1, "x.txt", "Rechnung 2024 Dach");
    addDocument(2, "y.txt", "Rechnung Fenster");
    addDocument(3, "z.txt", "Lieferschein 2024");
    dict.mergePimItems({item(4, "rechnung-alt.txt"), item(10, "rechnung 2024 scan.txt")}); // found by path only
    addDocument(5, "u.txt", "Rechnung Keller", currentFolding, false);
    addDocument(7, "v.txt", "Rechnung Garage", currentFolding, false);
    items.pimItemsHashesDict().insert(item(7, "v.txt"), 7, 7);

    // Fewer than three digits: no number search, path and text hits united;
    // a hit known to neither item map is dropped, one in the item store's map is kept.
    EXPECT_EQ(hashesOf(folderSearch().search(query("rechnung"), 10)), (std::set<std::uint32_t>{1, 2, 4, 7, 10}));
    // Word and four-digit number: only documents both searches found (the
    // path hit 10 has no number row).
    EXPECT_EQ(hashesOf(folderSearch().search(query("rechnung 2024"), 10)), (std::set<std::uint32_t>{1}));
    // Quoted: the union instead, so the path hit stays.
    SearchParameters quoted = query("rechnung 2024");
    quoted.searchWithQuotes = true;
    const auto quotedHits = hashesOf(folderSearch().search(quoted, 10));
    EXPECT_TRUE(quotedHits.contains(1) && quotedHits.contains(10));
    EXPECT_FALSE(quotedHits.contains(2));
    // An excluded term keeps its documents out of the full-text hits.
    EXPECT_EQ(hashesOf(folderSearch().search(query("rechnung -fenster"), 10)), (std::set<std::uint32_t>{1, 7}));

    // A number alone: the number hits count on their own, so a number written
    // with other punctuation is found too; with an excluded term both must match.
    addDocument(8, "w.txt", "Betrag 47,11 EUR");
    EXPECT_EQ(hashesOf(folderSearch().search(query("4711"), 10)), (std::set<std::uint32_t>{8}));
    EXPECT_TRUE(folderSearch().search(query("4711 -fenster"), 10).empty());

    // A number written with other punctuation beside a word: the number store
    // decides the number, the full-text store the words alone.
    addDocument(11, "r.txt", "Rechnung Nr. 4.711,50 vom Mai");
    addDocument(12, "s.txt", "Mahnung zur Rechnung 4711");
    addDocument(13, "t.txt", "Gutschrift 4711");
    const std::pair<const char*, std::set<std::uint32_t>> mixed[] = {
        {"4711 Rechnung", {11, 12}},
        {"Rechnung 4711", {11, 12}},
        {"4711 rechnung -mahnung", {11}},
        {"4.711,50 Rechnung", {11}},
        {"4711 Rech", {11, 12}},
    };
    for (const auto& [text, hashes] : mixed) EXPECT_EQ(hashesOf(folderSearch().search(query(text), 10)), hashes) << text;
}

TEST_F(FolderSearchTest, SearchFindsPreviouslyFoldedRowsOnlyBeforeRefold) {
    addDocument(1, "old.txt", "Ausflug nach Łódź", previousFolding);
    EXPECT_EQ(hashesOf(folderSearch().search(query("Łódź"), 10)), (std::set<std::uint32_t>{1}));
    setFoldingVersion(2);
    EXPECT_TRUE(folderSearch().search(query("Łódź"), 10).empty());
}

TEST_F(FolderSearchTest, PathMatchesFiltersByTheFilesOwnDates) {
    const auto now = std::chrono::system_clock::now();
    const std::filesystem::path oldFile = root / "bericht-alt.txt";
    const std::filesystem::path newFile = root / "bericht-neu.txt";
    std::ofstream(oldFile) << "a";
    std::ofstream(newFile) << "b";
    // Created now (the file system's birth time); the old one modified long ago.
    ula::setFileModificationDate(oldFile, WallTime{} + std::chrono::hours(24 * 365 * 30));
    dict.mergePimItems({item(1, "bericht-alt.txt"), item(2, "bericht-neu.txt"), item(3, "notiz.txt")});

    SearchParameters ranged = query("BERICHT");
    ranged.startDate = now - std::chrono::hours(1);
    ranged.endDate = now + std::chrono::hours(1);
    ranged.dateSearchParameter = {DateSearchParameters::modificationDate, DateSearchParameters::creationDate};
    EXPECT_EQ(hashesOf(folderSearch().pathMatches(ranged)), (std::set<std::uint32_t>{2}))
        << "a modification date outside the range excludes the file whatever its creation date";
    ranged.dateSearchParameter = DateSearchParameters::creationDate;
    EXPECT_EQ(hashesOf(folderSearch().pathMatches(ranged)), (std::set<std::uint32_t>{1, 2}));
    ranged.dateSearchParameter = DateSearchParameters::contentCreated;
    EXPECT_TRUE(folderSearch().pathMatches(ranged).empty());

    ranged.endDate.reset();
    EXPECT_EQ(hashesOf(folderSearch().pathMatches(ranged)), (std::set<std::uint32_t>{1, 2})) << "no complete range";

    ranged.endDate = now + std::chrono::hours(1);
    ranged.dateSearchParameter = DateSearchParameters::creationDate;
    token->cancel();
    EXPECT_TRUE(folderSearch().pathMatches(ranged).empty());
}

TEST_F(FolderSearchTest, HitPagesFromOcrLinesElseFromThePdfTextLayer) {
    using SearchHitPages::Term;
    PimItem scanned = item(21, "scan.pdf");
    auto box = [](std::int64_t page, std::string text) {
        return storage::OcrRectDisplayResult{0.1,  0.1,         0.5, 0.1, 0.5, 0.2, 0.1, 0.2, std::move(text),
                                             page, std::nullopt};
    };
    ocr.insert({scanned, 21,
                std::unordered_set<storage::OcrRectDisplayResult>{box(0, "deckblatt"), box(1, "rechnung"),
                                                                  box(2, "rechnung summe")}});
    EXPECT_TRUE(folderSearch().hitPages(21, {}, std::nullopt).empty());
    EXPECT_EQ(folderSearch().hitPages(21, {Term{{{"rechnung"}}}, Term{{{"summe"}}}}, std::nullopt),
              (std::vector<std::int64_t>{3}));
    EXPECT_EQ(folderSearch().hitPages(21, {Term{{{"rechnung"}}}}, std::nullopt), (std::vector<std::int64_t>{2, 3}));

    // No stored lines: the PDF's own text, folded, read only as a file of the
    // folder (one whose path leads out of it through a link gives no pages).
    const auto pdf = root / "digital.pdf";
    testsupport::writeTextPdf(pdf, {"Erste Seite", "Zweite Seite mit Größe"});
    testsupport::writeTextPdf(home.scratch() / "elsewhere.pdf", {"Seite mit Größe"});
    std::filesystem::create_symlink(home.scratch() / "elsewhere.pdf", root / "linked.pdf");
    EXPECT_TRUE(folderSearch().hitPages(22, {Term{{{"groesse"}}}}, std::nullopt).empty());
    EXPECT_EQ(folderSearch().hitPages(22, {Term{{{"groesse"}}}}, pdf), (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(folderSearch().hitPages(22, {Term{{{"fehlt"}}}}, pdf).empty());
    EXPECT_TRUE(folderSearch().hitPages(22, {Term{{{"seite"}}}}, root / "missing.pdf").empty());
    EXPECT_TRUE(folderSearch().hitPages(22, {Term{{{"groesse"}}}}, root / "linked.pdf").empty());

    // Several documents at once: each gets its own pages, in order, whether
    // they share a shard (21 and 41; 22 and 62), have no stored lines, or
    // are asked twice.
    ocr.insert({item(41, "other.pdf"), 41, std::unordered_set<storage::OcrRectDisplayResult>{box(4, "rechnung")}});
    ocr.insert({item(62, "third.pdf"), 62, std::unordered_set<storage::OcrRectDisplayResult>{box(1, "seite")}});
    EXPECT_EQ(folderSearch().hitPages(
                  {{41, std::nullopt}, {22, pdf}, {23, std::nullopt}, {21, pdf}, {62, std::nullopt}, {41, pdf}},
                  {Term{{{"rechnung"}, {"seite"}}}}),
              (std::vector<std::vector<std::int64_t>>{{5}, {1, 2}, {}, {2, 3}, {2}, {5}}));
    EXPECT_EQ(FolderSearch::textLayerSemaphore().value(), 4) << "every unit is given back";
}

TEST_F(FolderSearchTest, DeleteIndexRowsRemovesFullTextAndNumberRowsOnly) {
    setFoldingVersion(2);
    {
        storage::SqliteFtsDatabaseBalancer freshFts{20, root, storageDir};
        storage::SqliteNumbersDatabaseBalancer freshNumbers{20, root, storageDir};
        FolderSearch(FolderIndexParts{root, root.string(), items, freshFts, freshNumbers, ocr, dict, token})
            .deleteIndexRows({});
        for (std::uint32_t shard = 0; shard < 20; ++shard) {
            EXPECT_FALSE(freshFts.hasOpenStore(shard));
            EXPECT_FALSE(freshNumbers.hasOpenStore(shard));
        }
    }
    addDocument(1, "a.txt", "Rechnung 4711");
    addDocument(22, "b.txt", "Rechnung 4711");
    addDocument(3, "c.txt", "Rechnung 4711");
    folderSearch().deleteIndexRows({1, 22});
    EXPECT_EQ(rowHashes(folderSearch().searchFts(query("rechnung"), 10, false, false)),
              (std::vector<std::uint32_t>{3}));
    storage::FtsQueryInput digits;
    digits.searchText = "4711";
    EXPECT_EQ(numbers.combinedHashes(digits, 10), (std::set<std::uint32_t>{3}));
}

} // namespace
