/*
 * Exercises one shard of stored OCR rectangles on real SQLite files in a scratch folder. Most
 * tests write documents through createOcrRectItem and read them back as rectangles, text lines,
 * search items or folded lines. Others first fill the file over a connection of their own, in the
 * row forms of earlier versions, and then open the store on it. A document lies either in one
 * packed row or in one row for each rectangle, and the reads have to handle both. Further tests
 * cover the packed value by itself, the memory budget of the held copies, and a store that has no
 * file to open.
 */
#include "Trovix/storage/OcrRectsSqliteManager.hpp"

#include "Platform/Clock.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/internal/HeldCopy.hpp"
#include "Trovix/storage/internal/PackedOcrRects.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace trovix::storage {
namespace {

constexpr std::uint32_t docA = 40; // shard 0
constexpr std::uint32_t docB = 60; // shard 0 as well

// Makes an upright box from two opposite corners: x0 and y0 are its left and bottom edge, x1 and
// y1 its right and top edge. Without raw the rectangle has no raw text at all, which is not the
// same as an empty one.
OcrRectDisplayResult box(std::int64_t page, std::string text, double x0, double y0, double x1, double y1,
                         std::optional<std::string> raw = std::nullopt) {
    // corners 1..4: bottom-left, bottom-right, top-right, top-left
    return OcrRectDisplayResult{x0, y0, x1, y0, x1, y1, x0, y1, std::move(text), page, std::move(raw)};
}

PimItem document(std::uint32_t hash) {
    const std::string path = "/docs/" + std::to_string(hash) + ".pdf";
    const platform::WallTime t{};
    return PimItem(stableUuid(path), path, "x.pdf", hash, 0, 1, t, t, t, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, "/docs", std::nullopt, std::nullopt);
}

// No set and an empty set mean different things: nullopt leaves the stored rectangles as they are,
// an empty set removes them.
OcrRectsDataPackage package(std::uint32_t hash, std::optional<std::unordered_set<OcrRectDisplayResult>> boxes) {
    return OcrRectsDataPackage{document(hash), hash, std::move(boxes)};
}

// What a rectangle says, without its per-read id.
std::string describe(const OcrRect& r) {
    // std::to_string writes six decimals, so 0.25 appears as 0.250000. Corners 0 and 2 are enough
    // to describe an upright box; corners 1 and 3 are not part of the text.
    std::string s = std::to_string(r.combinedHash()) + "/" + std::to_string(r.pageIndex()) + " " + r.ocrContent() +
                    " (" + std::to_string(r.p0x()) + "," + std::to_string(r.p0y()) + ")-(" + std::to_string(r.p2x()) +
                    "," + std::to_string(r.p2y()) + ")";
    if (r.rawContent()) s += " raw=" + *r.rawContent();
    return s;
}

// Sorted because the rectangles come in through an unordered_set, so a test has no order of its
// own to expect.
template <typename Rects> std::vector<std::string> describeAll(const Rects& rects) {
    std::vector<std::string> out;
    for (const auto& r : rects) out.push_back(describe(r));
    std::sort(out.begin(), out.end());
    return out;
}

// What the store's foldedLines() give after each kind of write, its own and
// another connection's: three calls each time, as the statement over the
// file gives them.
void expectFoldedLinesFollowEveryWrite(const std::filesystem::path& storageDirectory) {
    // Time stands still until the test advances it, so the check for other connections' commits
    // falls due exactly where the test wants it.
    platform::ManualClock clock;
    OcrRectsSqliteManager store(0, "/docs", storageDirectory, clock);
    store.createOcrRectItem(package(docA, {{box(0, "rechnung", 0.1, 0.2, 0.3, 0.25), box(1, "summe", 0.1, 0.5, 0.2, 0.6)}}));
    store.createOcrRectItem(package(docB, {{box(0, "andere", 0.1, 0.2, 0.3, 0.25)}}));
    // Opened after the writes above, since the first write makes the file and OPEN_READWRITE
    // without OPEN_CREATE needs one that exists.
    SQLite::Database other(shardFilePath(storageDirectory, ShardKind::ocrRects, 0).string(), SQLite::OPEN_READWRITE);
    // What the statement over the file gives, and what the store gives the
    // first time (the statement), the second (the shard read whole, or the
    // lines read lately) and the third (the copy, or again those lines).
    const auto expectFileLines = [&](const char* after) {
        SCOPED_TRACE(after);
        std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>> expected;
        // The lines of a document are compared in order, so the rows are read by dbId, the order
        // in which they were stored.
        SQLite::Statement rows(other, "SELECT combinedHash, pageIndex, ocrContent, packedRects FROM ocrRectTable "
                                      "WHERE combinedHash IN (40, 60) ORDER BY combinedHash, dbId");
        while (rows.executeStep()) {
            auto& document = expected[static_cast<std::uint32_t>(rows.getColumn(0).getInt64())];
            // NULL in packedRects marks a row with a single rectangle, whose text is in
            // ocrContent; a NULL text counts as empty. Otherwise the value holds the document's
            // rectangles together, each with its own page.
            if (rows.getColumn(3).isNull()) {
                document.push_back(
                    {rows.getColumn(1).getInt64(), rows.getColumn(2).isNull() ? "" : rows.getColumn(2).getString()});
                continue;
            }
            const auto rects = internal::unpackOcrRects(rows.getColumn(3).getString());
            // A failed ASSERT leaves only this lambda; the failure is recorded and the writes
            // after it still run.
            ASSERT_TRUE(rects.has_value());
            for (const auto& rect : *rects) document.push_back({rect.pageIndex, rect.text});
        }
        // Hash 7 has no rows, so it must be missing from the result and not appear with an empty
        // list. All three runs are needed: if a write did not drop what the store held, the old
        // lines would show in one of them.
        for (int run = 0; run < 3; ++run) EXPECT_EQ(store.foldedLines({docA, docB, 7}), expected) << "run " << run;
    };
    expectFileLines("no write");

    // The set for docB replaces its line on page 0 by one on page 2, so a copy kept from before
    // would differ in both page and text.
    store.createOcrRectItem(package(docB, {{box(2, "neu", 0.1, 0.2, 0.3, 0.25)}}));
    expectFileLines("a document replaced");
    store.deleteOcrRects({docA});
    expectFileLines("a document removed");
    // Both boxes stay in the set because they differ in their raw text. removeDuplicateRows does
    // not compare that text, hence the one removed rectangle further down.
    store.createOcrRectItem(
        package(docA, {{box(0, "Upper", 0.1, 0.1, 0.2, 0.2, "U"), box(0, "Upper", 0.1, 0.1, 0.2, 0.2, "U.")}}));
    expectFileLines("a document written again");
    EXPECT_EQ(store.removeDuplicateRows(), 1);
    expectFileLines("duplicates removed");
    // Two lines are left, neu and Upper, and only the second is a candidate for folding.
    // applyRefold gets the text the row is expected to hold together with the new one.
    const auto candidates = store.refoldCandidates();
    ASSERT_TRUE(candidates && candidates->size() == 1);
    EXPECT_EQ(store.applyRefold({{candidates->front().rowId, "Upper", "upper"}}), 1);
    expectFileLines("a line refolded");

    // Another connection's commit is looked for once the check interval has passed.
    other.exec("DELETE FROM ocrRectTable WHERE combinedHash = 60");
    clock.advance(internal::HeldCopyCheck::checkInterval);
    expectFileLines("another connection's change");
}

// Every test works on shard 0 of its own scratch folder. shardFile names the file the store will
// use, so a test can fill it or look into it past the store.
class OcrRectsSqliteManagerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storageDirectory = home.scratch() / "_docs";
    std::filesystem::path shardFile = shardFilePath(storageDirectory, ShardKind::ocrRects, 0);

    // Each call gives a new store on the same file. The unique_ptr lets a test close one with
    // reset, or by leaving a block, before it goes on with the file.
    std::unique_ptr<OcrRectsSqliteManager> open() {
        return std::make_unique<OcrRectsSqliteManager>(0, "/docs", storageDirectory);
    }
};

TEST_F(OcrRectsSqliteManagerTest, DocumentIsStoredPerPageAndReadBackInEveryForm) {
    auto store = open();
    EXPECT_FALSE(std::filesystem::exists(shardFile)) << "made by the first write";
    store->createOcrRectItem(
        package(docA, {{box(0, "rechnung", 0.1, 0.2, 0.3, 0.25, "Rechnung"), box(0, "2024", 0.4, 0.2, 0.5, 0.25),
                        box(1, "summe", 0.1, 0.5, 0.2, 0.6)}}));
    ASSERT_TRUE(store->hasConnection());
    EXPECT_TRUE(std::filesystem::exists(shardFile));
    EXPECT_TRUE(store->hasRawColumn());
    store->createOcrRectItem(package(docB, {{box(0, "andere", 0.1, 0.1, 0.2, 0.2)}}));

    EXPECT_EQ(describeAll(store->ocrRects(docA, 0)),
              (std::vector<std::string>{"40/0 2024 (0.400000,0.200000)-(0.500000,0.250000)",
                                        "40/0 rechnung (0.100000,0.200000)-(0.300000,0.250000) raw=Rechnung"}));
    // Two rectangles on page 0 and one on page 1; those of docB in the same file must not be
    // counted.
    EXPECT_EQ(describeAll(store->allOcrRects(docA)).size(), 3u);
    EXPECT_TRUE(store->ocrRects(docA, 2).empty());

    auto lines = store->textLines(docA, 0, false);
    ASSERT_EQ(lines.size(), 2u);
    // The line is looked up by its text, because the two lines of page 0 may come in either order.
    auto rechnung =
        *std::find_if(lines.begin(), lines.end(), [](const OcrTextLine& l) { return l.text == "rechnung"; });
    EXPECT_EQ(rechnung.pageIndex, 0);
    EXPECT_EQ(rechnung.rawText, "Rechnung");
    // y grows upwards: the box runs from 0.2 to 0.25, and the smaller value is its bottom edge.
    EXPECT_DOUBLE_EQ(rechnung.bottomY, 0.2);
    EXPECT_DOUBLE_EQ(rechnung.topY, 0.25);
    EXPECT_DOUBLE_EQ(rechnung.leftX, 0.1);
    EXPECT_DOUBLE_EQ(rechnung.rightX, 0.3);
    EXPECT_EQ(store->textLines(docA, 0, true).size(), 3u) << "all pages, whatever the page argument";
    EXPECT_EQ(store->textLines(docA, 7, true).size(), 3u);
    // textLines over all pages gives the storage order, which foldedLines has to match. The order
    // of the hashes in the request, docB, 7, docA, plays no part.
    std::vector<OcrFoldedLine> foldedA;
    for (const auto& line : store->textLines(docA, 0, true)) foldedA.push_back({line.pageIndex, line.text});
    EXPECT_EQ(store->foldedLines({docB, 7, docA}),
              (std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>{{docA, foldedA}, {docB, {{0, "andere"}}}}))
        << "the folded texts (not the raw ones) of each document in storage order; none for a document without rows";

    auto items = store->transcriptSearchResultsFor(docA);
    ASSERT_EQ(items.size(), 3u);
    // The rectangles of a document share one packed row, yet each item needs an id of its own,
    // because a refold later addresses a single rectangle by it.
    std::set<std::int64_t> ids;
    for (const auto& item : items) {
        EXPECT_EQ(item.resultsCountPerPage, 1);
        ids.insert(item.dbId);
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(OcrRectsSqliteManagerTest, RecognisedTextIsStoredWithoutControlCharacters) {
    using namespace std::string_literals;
    auto store = open();
    // The s suffix keeps the full length of the literal; without it the text would end at the zero
    // byte and only vor would be left. The character is dropped and not replaced, so the parts on
    // both sides join.
    store->createOcrRectItem(package(docA, {{box(0, "vor\0nach"s, 0.1, 0.1, 0.2, 0.2, "Vor\x01Nach"s)}}));
    EXPECT_EQ(describeAll(store->allOcrRects(docA)),
              (std::vector<std::string>{"40/0 vornach (0.100000,0.100000)-(0.200000,0.200000) raw=VorNach"}));
}

TEST_F(OcrRectsSqliteManagerTest, ReadsGiveFreshIdsEveryTime) {
    auto store = open();
    store->createOcrRectItem(package(docA, {{box(0, "a", 0.1, 0.1, 0.2, 0.2)}}));
    // The element is copied here, before the temporary result it belongs to goes away at the end
    // of the statement.
    auto first = *store->ocrRects(docA, 0).begin();
    auto second = *store->ocrRects(docA, 0).begin();
    EXPECT_NE(first.id, second.id);
    // Equality includes the id, so one stored rectangle read twice compares unequal. Code that
    // looks for the same rectangle again has to compare what it says, as describe does.
    EXPECT_NE(first, second);
    EXPECT_EQ(describe(first), describe(second));
}

TEST_F(OcrRectsSqliteManagerTest, NewSetReplacesTheDocumentAndAbsentSetChangesNothing) {
    auto store = open();
    store->createOcrRectItem(package(docA, {{box(0, "alt", 0.1, 0.1, 0.2, 0.2), box(3, "alt", 0.1, 0.1, 0.2, 0.2)}}));
    store->createOcrRectItem(package(docB, {{box(0, "b", 0.1, 0.1, 0.2, 0.2)}}));
    // The new set takes the place of the whole document and not just of the pages it names: the
    // old rectangle on page 3 goes as well.
    store->createOcrRectItem(package(docA, {{box(1, "neu", 0.3, 0.3, 0.4, 0.4)}}));
    EXPECT_EQ(describeAll(store->allOcrRects(docA)),
              (std::vector<std::string>{"40/1 neu (0.300000,0.300000)-(0.400000,0.400000)"}));
    store->createOcrRectItem(package(docA, std::nullopt));
    EXPECT_EQ(store->allOcrRects(docA).size(), 1u);
    store->createOcrRectItem(package(docA, std::unordered_set<OcrRectDisplayResult>{}));
    EXPECT_TRUE(store->allOcrRects(docA).empty());
    EXPECT_EQ(store->allOcrRects(docB).size(), 1u) << "other documents untouched";

    // Hash 99 has no rows, which must not keep docB from being removed.
    store->deleteOcrRects({docB, 99});
    EXPECT_TRUE(store->allOcrRects(docB).empty());
}

TEST_F(OcrRectsSqliteManagerTest, FileOfAnOlderVersionGainsTheRawColumn) {
    std::filesystem::create_directories(shardFile.parent_path());
    {
        SQLite::Database legacy(shardFile.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The table as it was without ocrContentRaw. Its one row has NULL as text, which the
        // column allows.
        legacy.exec("CREATE TABLE ocrRectTable (dbId INTEGER PRIMARY KEY NOT NULL, combinedHash INTEGER NOT NULL, "
                    "pageIndex INTEGER NOT NULL, ocrContent TEXT, p0x REAL NOT NULL, p0y REAL NOT NULL, "
                    "p1x REAL NOT NULL, p1y REAL NOT NULL, p2x REAL NOT NULL, p2y REAL NOT NULL, "
                    "p3x REAL NOT NULL, p3y REAL NOT NULL)");
        legacy.exec("INSERT INTO ocrRectTable VALUES (1, 40, 0, NULL, 0, 0, 1, 0, 1, 1, 0, 1)");
    }
    auto store = open();
    EXPECT_TRUE(store->hasRawColumn());
    auto rects = store->allOcrRects(docA);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].ocrContent(), "") << "NULL text reads as empty";
    EXPECT_FALSE(rects[0].rawContent().has_value());
    // Closes the file, so the next store has to find the column there. SQLite refuses to add a
    // column that exists, so an open must look before it adds one.
    store.reset();
    EXPECT_TRUE(open()->hasRawColumn()) << "a later open finds the column";
}

// A raw text equal to the folded one trimmed is stored as ''; rows of earlier
// versions (the copy in full, NULL) read as before, and a refold keeps the raw text.
TEST_F(OcrRectsSqliteManagerTest, RawTextEqualToTheFoldedTextIsNotStoredTwice) {
    std::filesystem::create_directories(shardFile.parent_path());
    {
        auto store = open(); // the schema of this version, filled as earlier versions did
        ASSERT_TRUE(store->createOcrRectItem(package(docA, {{box(0, "erste", 0.1, 0.2, 0.3, 0.25)}})));
        store.reset();
        SQLite::Database earlier(shardFile.string(), SQLite::OPEN_READWRITE);
        // Only the schema that the write made is wanted, so its packed row is taken out again.
        earlier.exec("DELETE FROM ocrRectTable");
        // packedRects is not named and stays NULL, which makes these rows of one rectangle each.
        // Row 1 has the raw text as a full copy, row 2 a different one and row 3 none. In rows 4
        // and 5 the trimmed text is empty, so '' reads the same as a copy and as the mark for one.
        earlier.exec("INSERT INTO ocrRectTable (dbId, combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, "
                     "p2y, p3x, p3y, ocrContentRaw) VALUES (1, 60, 0, 'summe 12 ', 0, 0, 1, 0, 1, 1, 0, 1, 'summe 12'), "
                     "(2, 60, 0, 'gesamt', 0, 0, 1, 0, 1, 1, 0, 1, 'Gesamt'), "
                     "(3, 60, 1, 'ohne', 0, 0, 1, 0, 1, 1, 0, 1, NULL), "
                     "(4, 60, 1, '', 0, 0, 1, 0, 1, 1, 0, 1, ''), (5, 60, 1, ' ', 0, 0, 1, 0, 1, 1, 0, 1, '')");
    }
    auto store = open();
    // The raw text equals the trimmed text for rechnung, zeile, the empty text and the single
    // blank; it differs for betrag and is absent for ohne.
    store->createOcrRectItem(package(docA, {{box(0, "rechnung ", 0.1, 0.2, 0.3, 0.25, "rechnung"),
                                             box(0, "betrag", 0.1, 0.3, 0.3, 0.35, "Betrag"),
                                             box(0, "zeile", 0.1, 0.6, 0.3, 0.65, "zeile"),
                                             box(1, "", 0.1, 0.4, 0.3, 0.45, ""), box(1, " ", 0.1, 0.7, 0.3, 0.75, ""),
                                             box(1, "ohne", 0.1, 0.5, 0.3, 0.55)}}));

    const auto raws = [&](std::uint32_t hash) {
        std::vector<std::string> out;
        for (const auto& r : store->allOcrRects(hash))
            out.push_back(r.ocrContent() + "=" + r.rawContent().value_or("(none)"));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Each entry is text=raw in byte order, which puts the blank text before the empty one. The
    // closing blank of the line summe 12 is kept in the text and is not part of the raw one.
    const std::vector<std::string> expectedB{" =", "=", "gesamt=Gesamt", "ohne=(none)", "summe 12 =summe 12"};
    EXPECT_EQ(raws(docB), expectedB) << "rows of an earlier version";
    EXPECT_EQ(raws(docA),
              (std::vector<std::string>{" =", "=", "betrag=Betrag", "ohne=(none)", "rechnung =rechnung", "zeile=zeile"}));
    std::vector<std::string> lines;
    for (const auto& line : store->textLines(docA, 0, false)) lines.push_back(line.rawText.value_or("(none)"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Betrag", "rechnung", "zeile"}));
    {
        SQLite::Database file(shardFile.string(), SQLite::OPEN_READONLY);
        SQLite::Statement packed(file, "SELECT packedRects FROM ocrRectTable WHERE combinedHash = 40");
        ASSERT_TRUE(packed.executeStep()) << "the document's rectangles are one packed row";
        const auto column = packed.getColumn(0);
        // The length comes from getBytes because a packed value can contain zero bytes. getBlob
        // points into memory that SQLite keeps only until the statement moves on, so the value is
        // unpacked before the executeStep below.
        const auto rects = internal::unpackOcrRects(
            std::string_view(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())));
        ASSERT_TRUE(rects.has_value());
        // The four are rechnung, zeile, the empty text and the single blank; betrag differs in its
        // capital and ohne has no raw text.
        EXPECT_EQ(std::count_if(rects->begin(), rects->end(), [](const auto& r) { return r.rawIsTrimmedText; }), 4)
            << "raw texts equal to the folded ones trimmed are not stored again";
        EXPECT_FALSE(packed.executeStep());
    }

    // Folding changes the stored text; the raw text stays what was recognised.
    std::vector<RefoldedRow> rows;
    // The raw text of this rectangle is stored only as being equal to the trimmed text. Once the
    // text is rechnung* that no longer holds, so the refold has to store rechnung itself or the
    // raw text would change with the fold.
    for (const auto& candidate : store->transcriptSearchResultsFor(docA))
        if (candidate.stringContent == "rechnung ") rows.push_back({candidate.dbId, "rechnung ", "rechnung* "});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store->applyRefold(rows), 1);
    EXPECT_EQ(raws(docA), (std::vector<std::string>{" =", "=", "betrag=Betrag", "ohne=(none)", "rechnung* =rechnung",
                                                    "zeile=zeile"}));
    EXPECT_EQ(raws(docB), expectedB);
}

TEST_F(OcrRectsSqliteManagerTest, DuplicateRowsKeepTheNewestCopy) {
    {
        auto store = open(); // the schema; then rows as earlier versions wrote them, one a rectangle
        // This document makes the file and its schema, and later shows that the pass leaves other
        // documents alone.
        ASSERT_TRUE(store->createOcrRectItem(package(docB, {{box(0, "a", 0.1, 0.1, 0.2, 0.2)}})));
    }
    {
        SQLite::Database earlier(shardFile.string(), SQLite::OPEN_READWRITE);
        // Equal in everything compared; the raw texts differ, which does not count.
        earlier.exec("INSERT INTO ocrRectTable (combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, "
                     "p3y, ocrContentRaw) VALUES (40, 0, 'a', 0.1, 0.1, 0.2, 0.1, 0.2, 0.2, 0.1, 0.2, 'A'), "
                     "(40, 0, 'a', 0.1, 0.1, 0.2, 0.1, 0.2, 0.2, 0.1, 0.2, 'a.'), "
                     "(40, 0, 'b', 0.1, 0.1, 0.2, 0.1, 0.2, 0.2, 0.1, 0.2, NULL)");
    }
    auto store = open();
    auto before = store->transcriptSearchResultsFor(docA);
    // A higher dbId belongs to the later insert here, so the highest id among the equal rows is
    // the one that must survive.
    std::int64_t newestA = 0;
    for (const auto& item : before)
        if (item.stringContent == "a") newestA = std::max(newestA, item.dbId);

    // Only the two rows with the text a are equal; b has the same corners but another text.
    EXPECT_EQ(store->removeDuplicateRows(), 1);
    auto after = store->transcriptSearchResultsFor(docA);
    ASSERT_EQ(after.size(), 2u);
    for (const auto& item : after)
        if (item.stringContent == "a") {
            EXPECT_EQ(item.dbId, newestA);
        }
    EXPECT_EQ(store->allOcrRects(docB).size(), 1u);
    // Nothing is left for a second pass. It gives 0 and not nullopt, because the pass did run.
    EXPECT_EQ(store->removeDuplicateRows(), 0);

    // A packed document keeps what it was given until the pass, which keeps
    // one of each group there too.
    const std::uint32_t docC = 80;
    // Only the two a boxes on page 0 form a pair: the third a is on page 1, and b has another
    // text. So 4 rectangles become 3, and 2 of them are on page 0.
    store->createOcrRectItem(package(docC, {{box(0, "a", 0.1, 0.1, 0.2, 0.2, "A"), box(0, "a", 0.1, 0.1, 0.2, 0.2, "a."),
                                             box(1, "a", 0.1, 0.1, 0.2, 0.2), box(0, "b", 0.1, 0.1, 0.2, 0.2)}}));
    EXPECT_EQ(store->allOcrRects(docC).size(), 4u);
    EXPECT_EQ(store->removeDuplicateRows(), 1);
    EXPECT_EQ(describeAll(store->allOcrRects(docC)).size(), 3u);
    EXPECT_EQ(store->ocrRects(docC, 0).size(), 2u);
    EXPECT_EQ(store->removeDuplicateRows(), 0);
}

TEST_F(OcrRectsSqliteManagerTest, RefoldCandidatesAndGuardedRewrite) {
    auto store = open();
    store->createOcrRectItem(
        package(docA, {{box(0, "größe", 0.1, 0.1, 0.2, 0.2), box(0, "plain 42", 0.1, 0.2, 0.2, 0.3),
                        box(0, "", 0.1, 0.3, 0.2, 0.4), box(0, "Upper", 0.1, 0.4, 0.2, 0.5)}}));
    // Texts with a capital or a non-ASCII letter are offered; plain 42, all lower case and digits,
    // and the empty text are not.
    auto candidates = store->refoldCandidates();
    ASSERT_TRUE(candidates.has_value());
    std::vector<std::string> texts;
    for (const auto& c : *candidates) texts.push_back(c.content);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Upper", "größe"}));

    EXPECT_EQ(store->applyRefold({}), 0);
    std::vector<RefoldedRow> rows;
    for (const auto& c : *candidates) {
        // The old text given here is not what is stored, so this rewrite is skipped and Upper
        // stays. The other one still goes through, although both belong to the same document, and
        // the count is 1.
        if (c.content == "Upper")
            rows.push_back({c.rowId, "changed meanwhile", "upper"}); // no longer what is stored
        else
            rows.push_back({c.rowId, c.content, "groesse"});
    }
    EXPECT_EQ(store->applyRefold(rows), 1);
    std::vector<std::string> stored;
    for (const auto& r : store->allOcrRects(docA)) stored.push_back(r.ocrContent());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"", "Upper", "groesse", "plain 42"}));
}

// Every double and text comes back as written: boxes along the axes and
// others, signed zeros and NaN, empty texts, raw texts of each kind; values of
// another form read as no rectangles.
TEST(PackedOcrRects, RectanglesComeBackBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values are picked for the hard spots: -0.0 and NaN, a slanted box whose eight
    // coordinates all differ, an absent raw text and an empty one, blanks at the end of a text,
    // and a large page number with smaller ones after it.
    std::vector<internal::PackedOcrRect> rects = {
        {0, {0.1, 0.2, 0.3, 0.2, 0.3, 0.25, 0.1, 0.25}, "rechnung", "Rechnung"},
        {0, {-0.0, 0.0, 0.5, 0.0, 0.5, 1.0, 0.0, 1.0}, "", std::nullopt},
        {7, {0.1, 0.2, 0.31, 0.21, 0.3, 0.26, 0.09, 0.25}, "schräg  ", "schräg"},
        {123456789, {nan, 1, 2, 1, 2, 3, nan, 3}, "x", ""},
    };
    // i / 10 is an integer division, so pages 0 to 3 get ten lines each. With the four above this
    // makes 44 rectangles, whose repeated coordinates and similar texts give deflate something to
    // work on.
    for (int i = 0; i < 40; ++i)
        rects.push_back({i / 10, {0.0138, 0.9 - i * 0.01, 0.8, 0.9 - i * 0.01, 0.8, 0.91 - i * 0.01, 0.0138, 0.91 - i * 0.01},
                         "zeile " + std::to_string(i), "Zeile " + std::to_string(i) + ","});
    for (const std::size_t count : {std::size_t{1}, rects.size()}) { // the plain and the deflated form
        const std::vector<internal::PackedOcrRect> written(rects.begin(), rects.begin() + static_cast<long>(count));
        const std::string value = internal::packOcrRects(written);
        EXPECT_EQ(value.front(), count == 1 ? 'p' : 'z');
        const auto read = internal::unpackOcrRects(value);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ((*read)[i].pageIndex, written[i].pageIndex);
            // The bytes are compared because == takes -0.0 and 0.0 as equal and NaN as different
            // from itself.
            EXPECT_EQ(std::memcmp((*read)[i].corners.data(), written[i].corners.data(), sizeof written[i].corners), 0) << i;
            EXPECT_EQ((*read)[i].text, written[i].text);
            EXPECT_EQ((*read)[i].rawText, written[i].rawText) << i;
        }
        // The folded lines alone step over the corners and raw texts of
        // either kind and land on each text, appended after what was there.
        std::vector<OcrFoldedLine> lines{{9, "before"}};
        ASSERT_TRUE(internal::unpackOcrFoldedLines(value, lines));
        // One more than count, since the line that was there before stays first; the index below
        // is shifted by one for the same reason.
        ASSERT_EQ(lines.size(), count + 1);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(lines[i + 1], (OcrFoldedLine{written[i].pageIndex, written[i].text})) << i;
    }
    std::string cut = internal::packOcrRects({rects[0]});
    cut.pop_back();
    std::string unknownRaw = internal::packOcrRects({rects[1]});
    // The explicit length keeps the closing zero byte in the expected text. Checking the first
    // three bytes makes sure that index 3 is the flags before they are changed.
    ASSERT_EQ(unknownRaw.substr(0, 3), std::string("p\x01\x00", 3)); // plain, version, page 0
    unknownRaw[3] = static_cast<char>(unknownRaw[3] | 6);                 // its flags: a raw kind none writes
    // An empty value, an unknown first letter, a missing last byte and an unknown raw kind: each
    // must fail as a whole and not give some of the rectangles.
    for (const std::string& value : {std::string(), std::string("q\x01"), cut, unknownRaw}) {
        EXPECT_FALSE(internal::unpackOcrRects(value).has_value());
        std::vector<OcrFoldedLine> lines{{9, "before"}};
        EXPECT_FALSE(internal::unpackOcrFoldedLines(value, lines));
        // A failed read leaves the list as it was, so nothing of a broken value is mixed into the
        // lines gathered before.
        EXPECT_EQ(lines, (std::vector<OcrFoldedLine>{{9, "before"}}));
    }
}

// Once with room for the copies held whole (the shard read whole, then its
// copy answers) and once without (the lines read lately answer).
TEST_F(OcrRectsSqliteManagerTest, FoldedLinesHeldInMemoryFollowEveryWrite) {
    for (const bool roomForCopies : {true, false}) {
        SCOPED_TRACE(roomForCopies ? "the shard held whole" : "the lines read lately");
        // Each pass has its own folder, so the second does not start on the file of the first.
        const auto directory = home.scratch() / (roomForCopies ? "whole" : "recent");
        std::shared_ptr<const char> others; // the copies of other shards
        if (!roomForCopies) {
            // The object itself is a single char; the second argument is what counts against the
            // budget, here all that is left. The pointer lives for one pass of the loop, and the
            // room is free again when it goes.
            others = internal::heldWithinBudget(std::make_unique<char>('x'),
                                                internal::heldBytesMost - internal::heldBytesInUse());
            ASSERT_TRUE(others);
        }
        expectFoldedLinesFollowEveryWrite(directory);
    }
}

TEST_F(OcrRectsSqliteManagerTest, FoldedLinesAreHeldOnlyWhileTheyFitTheBudget) {
    // The budget is not this store's alone, so the later checks compare with the level found here
    // and not with 0.
    const std::size_t before = internal::heldBytesInUse();
    OcrRectsSqliteManager store(0, "/docs", storageDirectory);
    store.createOcrRectItem(package(docA, {{box(0, "rechnung", 0.1, 0.2, 0.3, 0.25), box(1, "summe", 0.1, 0.5, 0.2, 0.6)}}));
    // The first answer is the measure for all later ones, with and without a held copy.
    const auto expected = store.foldedLines({docA});
    ASSERT_EQ(expected.at(docA).size(), 2u);
    // Other copies took all the room: every call reads its documents' rows.
    auto others = internal::heldWithinBudget(std::make_unique<char>('x'), internal::heldBytesMost - before);
    ASSERT_TRUE(others);
    // With room, later calls could be answered from the copy of the shard. Here they have to do
    // without it and still agree.
    for (int run = 0; run < 3; ++run) EXPECT_EQ(store.foldedLines({docA}), expected) << "run " << run;
    EXPECT_FALSE(store.holdsLines());
    others.reset();
    // The room is free again, so this call may take the copy that holdsLines then reports.
    EXPECT_EQ(store.foldedLines({docA}), expected);
    EXPECT_TRUE(store.holdsLines());
    EXPECT_GT(internal::heldBytesInUse(), before);
    store.deleteOcrRects({docA});
    EXPECT_EQ(internal::heldBytesInUse(), before) << "a write gives the room back at once";
}

TEST_F(OcrRectsSqliteManagerTest, StoreWithoutConnectionGivesEmptyResults) {
    // No folder can be made under the name of a regular file, so the store has no database to
    // open.
    std::ofstream(home.scratch() / "blocker") << "x"; // a file where the storage directory should be
    OcrRectsSqliteManager store(0, "/docs", home.scratch() / "blocker");
    EXPECT_FALSE(store.hasConnection());
    store.createOcrRectItem(package(docA, {{box(0, "a", 0, 0, 1, 1)}}));
    // Starts as true, so the false below must have been set by the store. It tells a read that
    // failed from a page that has no rectangles.
    bool complete = true;
    EXPECT_TRUE(store.ocrRects(docA, 0, &complete).empty());
    EXPECT_FALSE(complete);
    EXPECT_TRUE(store.allOcrRects(docA).empty());
    EXPECT_TRUE(store.textLines(docA, 0, true).empty());
    EXPECT_TRUE(store.transcriptSearchResultsFor(docA).empty());
    // nullopt says that the work could not be done, while 0 says that there was nothing to do. An
    // empty list for applyRefold needs no database and therefore gives 0 even here.
    EXPECT_FALSE(store.removeDuplicateRows().has_value());
    EXPECT_FALSE(store.refoldCandidates().has_value());
    EXPECT_EQ(store.applyRefold({}), 0);
    EXPECT_FALSE(store.applyRefold({{1, "a", "b"}}).has_value());
}

} // namespace
} // namespace trovix::storage
