// The rows of a folder over a real registered folder: the back row, stored
// documents in place of disk entries (from the item maps, from the item
// store of a folder registered again, and by combined hash under another
// spelling of the path, never another file's), new files, every sort order,
// and the pure helpers of the folder list.
#include "Trovix/search/FolderContent.hpp"
#include "Trovix/search/RowRearrangement.hpp"

#include "IndexedFolders.hpp"
#include "TestSupport/CollidingNames.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::search;
using namespace searchtest;

namespace {

using State = PimItemProcessingStates;

// Builds a row without touching the disk. The id is derived from the path, so two calls with the
// same name give the same identity and differ only in the arguments passed.
PimItem row(const std::string& name, PimItemTypes type, WallTime modified, State state = State::complete,
            std::optional<WallTime> indexed = std::nullopt, std::int64_t pages = 0) {
    const std::string path = "/r/" + name;
    return PimItem(stableUuid(path), path, name, 7, 0, pages, modified, day(0), day(0), type, SearchResultTypes::normal,
                   state, "/r", std::nullopt, indexed);
}

class FolderContentTest : public ::testing::Test {
protected:
    // home has to be declared before root, which is initialised from its scratch folder; it is
    // also destroyed after the members below it.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    IndexedFolders folders;
    fs::path root = home.scratch() / "Ablage";
    fs::path sub = root / "Sub";

    FolderContentTest() { addBrowsedFolder(folders, root); }

    PimItem folderItem(const fs::path& folder) { return indexing::pimItemForFileSystemUrl(folder, root, true); }

    // Loads with a stop token that can never be triggered, so a missing result is a failure. It is
    // reported here and an empty list returned, which spares the callers from dereferencing an
    // empty optional.
    std::vector<PimItem> load(const fs::path& folder, bool searchable, SortOrders order = SortOrders::a2z) {
        auto rows = loadFolderContent(folders.coreManagerData(), folderItem(folder), searchable, order, {});
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<PimItem>{};
    }
};

TEST_F(FolderContentTest, SubFolderRowsInEachSortOrder) {
    // The back row leads in every order. The name orders mix the folder b in with the files, while
    // the date orders put it ahead of them: new2Old gives c, a, page and old2New the reverse, with
    // b first both times.
    const std::vector<std::pair<SortOrders, std::vector<std::string>>> cases = {
        {SortOrders::a2z, {"Ablage", "a.pdf", "b", "c.pdf", "page.html"}},
        {SortOrders::relevance, {"Ablage", "a.pdf", "b", "c.pdf", "page.html"}},
        {SortOrders::z2a, {"Ablage", "page.html", "c.pdf", "b", "a.pdf"}},
        {SortOrders::new2Old, {"Ablage", "b", "c.pdf", "a.pdf", "page.html"}},
        {SortOrders::old2New, {"Ablage", "b", "page.html", "a.pdf", "c.pdf"}},
        // Waiting for processing first; then by the date indexed (a.pdf: today) or else modified.
        {SortOrders::recentlyAdded, {"Ablage", "b", "c.pdf", "a.pdf", "page.html"}},
    };
    for (const auto& [order, expected] : cases) {
        const auto rows = load(sub, false, order);
        EXPECT_EQ(names(rows), expected) << rawValue(order);
        // An assertion, not an expectation: front() on an empty vector is undefined.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().type(), PimItemTypes::folderBackNavigationItem);
        // The back row leads to the parent of the folder shown, here from Sub to Ablage.
        EXPECT_EQ(rows.front().urlString(), root.string());
    }

    // Loaded again in the default a2z order, so the indices are fixed: 0 is the back row, 1 a.pdf,
    // 2 the folder b, 3 c.pdf and 4 page.html.
    const auto rows = load(sub, false);
    const auto& stored = rows[1]; // a.pdf, indexed: the stored document, not the disk entry
    EXPECT_EQ(stored.processingState(), State::complete);
    EXPECT_EQ(stored.totalPageCount(), 2);
    EXPECT_TRUE(stored.indexedDate());
    EXPECT_EQ(rows[2].type(), PimItemTypes::folder);
    // c.pdf is on disk but not indexed, so it waits for processing; page.html below is listed too,
    // but as a type that is not processed.
    EXPECT_EQ(rows[3].processingState(), State::readyForProcessing);
    EXPECT_FALSE(rows[3].indexedDate());
    EXPECT_EQ(rows[4].processingState(), State::notSupported);
}

TEST_F(FolderContentTest, ASearchableFolderHasNoBackRowAndAnUnregisteredOneOnlyDiskRows) {
    EXPECT_EQ(names(load(root, true)), (std::vector<std::string>{"Sub", "top.txt"}));

    // With the registration gone the names stay the same, as they come from the disk; only the
    // stored state and the indexed date of a.pdf are lost.
    folders.coreManagerData().removeBalancedDataManager(root);
    const auto rows = load(sub, false);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Ablage", "a.pdf", "b", "c.pdf", "page.html"}));
    EXPECT_EQ(rows[1].processingState(), State::readyForProcessing) << "no index to take it from";
    EXPECT_FALSE(rows[1].indexedDate());

    // The single row is the back row, so the user can still leave a folder that has vanished.
    EXPECT_TRUE(load(root / "gone", false).size() == 1) << "a folder that can't be listed keeps its back row";
}

TEST_F(FolderContentTest, StoredDocumentsAreFoundAfterTheFolderIsRegisteredAgainAndUnderAnotherSpelling) {
    // Each e is followed by the combining accent U+0301, so the name's bytes differ from those of
    // the precomposed spelling.
    const fs::path decomposed = sub / "Re\u0301sume\u0301.pdf"; // stored under its NFD path
    folders.addDocument(decomposed, {"Lebenslauf"}, day(7));
    auto& registry = folders.coreManagerData();
    // Registering the root a second time after the document was stored makes the load below find
    // both documents through the new registration.
    registry.removeBalancedDataManager(root);
    registry.addBalancedDataManager(root, indexing::RootFolderTypes::searchableFolder, nullptr);

    const auto rows = load(sub, false);
    // Six rows: the back row, the four entries Sub had before, and the added document.
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& shown : rows) {
        if (shown.fileName() != "a.pdf" && shown.url() != decomposed) continue;
        EXPECT_EQ(shown.processingState(), State::complete) << shown.fileName();
        EXPECT_TRUE(shown.indexedDate()) << shown.fileName();
    }
    // The loop above checks nothing if neither name turns up, so this count makes sure that
    // exactly two rows, a.pdf and the added document, carry an indexed date.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const PimItem& r) { return r.indexedDate().has_value(); }), 2);

    // A stop requested before the load gives no list at all, which differs from the empty or
    // partial list a caller might otherwise show.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(loadFolderContent(registry, folderItem(sub), false, SortOrders::a2z, stop.get_token()));
}

TEST_F(FolderContentTest, AFileWhoseHashIsAnotherDocumentsIdentityIsListedAsItself) {
    // Both files get the same day(4) that is handed to the name generator, so that names and date
    // stay the combination the collision was made for.
    const auto [indexedName, newName] = testsupport::collidingFileNames(sub, "Bericht-", ".txt", day(4));
    folders.addDocument(sub / indexedName, {"Quartalszahlen"}, day(4));
    writeFile(sub / newName, day(4)); // not indexed yet

    const auto rows = load(sub, false);
    // Searched by name, because a lookup that trusted the hash alone would show the indexed
    // document's record in this file's place.
    const auto shown = std::find_if(rows.begin(), rows.end(), [&](const PimItem& r) { return r.fileName() == newName; });
    ASSERT_NE(shown, rows.end());
    EXPECT_EQ(shown->urlString(), (sub / newName).string());
    EXPECT_EQ(shown->processingState(), State::readyForProcessing) << "not the indexed file's record";
    EXPECT_EQ(shown->combinedHash(), 0u) << "the computed hash is the other document's identity";
}

TEST(FolderContentHelpersTest, RowsCompareInTheSevenShownFields) {
    const auto base = row("a.pdf", PimItemTypes::file, day(1), State::complete, day(2), 3);
    // Keeps the id, path, name, page count, modified date, state and indexed date of base, and
    // changes the rest: 99 and 5 for 7 and 0, day(9) for the two day(0) dates, and folder for
    // file.
    const PimItem otherHash(base.id(), base.urlString(), base.fileName(), 99, 5, 3, day(1), day(9), day(9),
                            PimItemTypes::folder, SearchResultTypes::normal, State::complete, "/r", std::nullopt,
                            day(2));
    struct Case {
        const char* what;
        std::vector<PimItem> shown;
        std::vector<PimItem> loaded;
        bool unchanged;
    };
    // Each field case alters one value of base, such as 3 pages to 4. The last two show that rows
    // are compared by position and that a matching beginning is not enough when one list is
    // longer.
    const Case cases[] = {
        {"both empty", {}, {}, true},
        {"hashes, other dates and type differ", {base}, {otherHash}, true},
        {"state", {base}, {row("a.pdf", PimItemTypes::file, day(1), State::error, day(2), 3)}, false},
        {"modified", {base}, {row("a.pdf", PimItemTypes::file, day(4), State::complete, day(2), 3)}, false},
        {"pages", {base}, {row("a.pdf", PimItemTypes::file, day(1), State::complete, day(2), 4)}, false},
        {"indexed date gone",
         {base},
         {row("a.pdf", PimItemTypes::file, day(1), State::complete, std::nullopt, 3)},
         false},
        {"order",
         {base, row("b.pdf", PimItemTypes::file, day(1))},
         {row("b.pdf", PimItemTypes::file, day(1)), base},
         false},
        {"length", {base}, {base, base}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsAreUnchanged(c.shown, c.loaded), c.unchanged) << c.what;
}

TEST(FolderContentHelpersTest, InsertionIndexFollowsTheOrder) {
    const auto back = indexing::parentFolderItem("/", "/r");
    const std::vector<PimItem> byName = {back, row("a.pdf", PimItemTypes::file, day(5)),
                                         row("c.pdf", PimItemTypes::file, day(1))};
    const std::vector<PimItem> byNameBackwards = {back, byName[2], byName[1]};
    // The folder z has the oldest date, day(0), yet stands above the files: under a date order
    // folders come first whatever their date.
    const std::vector<PimItem> byDate = {back, row("z", PimItemTypes::folder, day(0)),
                                         row("c.pdf", PimItemTypes::file, day(9)),
                                         row("a.pdf", PimItemTypes::file, day(5))};
    const auto b = row("b.pdf", PimItemTypes::file, day(6));
    struct Case {
        const char* what;
        const std::vector<PimItem>& rows;
        SortOrders order;
        std::size_t current;
        bool forceSort;
        std::size_t expected;
    };
    // The new row b.pdf has day(6). Forced by name it goes between a.pdf at 1 and c.pdf at 2, so
    // the answer is 2; by date it goes below c.pdf of day(9) and above a.pdf of day(5), so 3.
    // Unforced name orders return the current index even if it is not the sorted place.
    const Case cases[] = {
        {"a name order keeps the place", byName, SortOrders::a2z, 1, false, 1},
        {"relevance keeps the place", byName, SortOrders::relevance, 1, false, 1},
        {"unless the sort is forced", byName, SortOrders::a2z, 0, true, 2},
        {"z2a, forced", byNameBackwards, SortOrders::z2a, 0, true, 2},
        {"a date order always sorts: after the folders, by date", byDate, SortOrders::new2Old, 0, false, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(insertionIndex(c.rows, b, c.current, c.forceSort, c.order), c.expected) << c.what;
    // The result may equal the list's size, 3 here, so it is a place to insert at and not always
    // the index of an existing row.
    EXPECT_EQ(insertionIndex(byName, row("d.pdf", PimItemTypes::file, day(0)), 0, true, SortOrders::a2z), 3u)
        << "after the last row";

    // A newer version of a row stays where it stands while its neighbours still frame it.
    EXPECT_TRUE(keepsPlace(byDate, row("c.pdf", PimItemTypes::file, day(7)), 2, SortOrders::new2Old));
    // The row below is a.pdf of day(5): day(7) still belongs above it, day(4) no longer does.
    EXPECT_FALSE(keepsPlace(byDate, row("c.pdf", PimItemTypes::file, day(4)), 2, SortOrders::new2Old));
    // Here the neighbour above decides: c.pdf has day(9), so a row of day(10) would have to move
    // up past it.
    EXPECT_FALSE(keepsPlace(byDate, row("a.pdf", PimItemTypes::file, day(10)), 3, SortOrders::new2Old));
    // Under a name order the new date is irrelevant and the row stays.
    EXPECT_TRUE(keepsPlace(byName, row("a.pdf", PimItemTypes::file, day(10)), 1, SortOrders::a2z));
}

/// `rows` with `arriving` put in at once at their sorted places.
std::vector<PimItem> inserted(std::vector<PimItem> rows, std::vector<PimItem> arriving, SortOrders order) {
    RowRearrangement change;
    // The places are worked out while `arriving` still holds its rows; they are moved away only in
    // the next statement.
    change.inserted = sortedInsertionPlaces(rows, arriving, order);
    rearrange(rows, change, std::move(arriving));
    return rows;
}

// Many rows put in at once land where inserting them one after another
// (insertionIndex, forced) puts them: below the back row, after the rows
// they don't sort before, equal new rows in the order given.
TEST(FolderContentHelpersTest, RowsInsertedAtOnceLandWhereOneByOneWouldPutThem) {
    const auto back = indexing::parentFolderItem("/", "/r");
    const auto file = [](const std::string& name, int date) { return row(name, PimItemTypes::file, day(date)); };
    const std::vector<PimItem> shown = {back, file("b.pdf", 5), file("d.pdf", 5), file("f.pdf", 2)};
    // Made to produce ties: e, c and d2 share day(5) with the shown b and d, and h shares day(2)
    // with f, so the date orders meet equal dates among new rows as well as against shown ones.
    // Akten adds a folder among files.
    const std::vector<PimItem> arriving = {file("e.pdf", 5), file("a.pdf", 9), file("g.pdf", 1), file("c.pdf", 5),
                                           file("d2.pdf", 5), file("h.pdf", 2), row("Akten", PimItemTypes::folder, day(3))};
    for (const auto order : {SortOrders::a2z, SortOrders::z2a, SortOrders::new2Old, SortOrders::old2New,
                             SortOrders::recentlyAdded}) {
        // Sorted first, since an insertion place means something only in a list that already
        // follows the order.
        const auto sorted = sortedFolderItems(shown, order);
        // The reference result: every insertion shifts the rows after it, so each index is
        // computed against the list as grown so far.
        auto oneByOne = sorted;
        for (const auto& item : arriving)
            oneByOne.insert(oneByOne.begin() + static_cast<std::ptrdiff_t>(insertionIndex(oneByOne, item, 0, true, order)),
                            item);
        EXPECT_EQ(names(inserted(sorted, arriving, order)), names(oneByOne)) << rawValue(order);
        EXPECT_EQ(names(inserted(sorted, {}, order)), names(sorted));
    }
    // An empty list has no back row to stay below, and the new rows come out sorted although they
    // were given as b, a.
    EXPECT_EQ(names(inserted({}, {file("b.pdf", 1), file("a.pdf", 1)}, SortOrders::a2z)),
              (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

// Rows taken out and put in at once: the rows that stay keep their order,
// the new ones stand at their indices, and every old row's index after the
// change is where it went (none for a row taken out); and one row put in or
// taken out.
TEST(FolderContentHelpersTest, ARearrangementTakesOutAndPutsInInOnePass) {
    // `removed` holds indices in the old list, `inserted` indices in the finished one. Taking 0
    // and 4 out of 0 to 4 leaves 1, 2, 3; placing 10, 11, 12 at 0, 1 and 4 then gives 10, 11, 1,
    // 2, 12, 3.
    struct Case {
        std::vector<std::size_t> removed, inserted;
        std::vector<int> arriving, after;
    };
    // Every value equals its own index, so a value found in the result tells which old row it was.
    const std::vector<int> before = {0, 1, 2, 3, 4};
    for (const Case& c : std::vector<Case>{
             {{}, {}, {}, {0, 1, 2, 3, 4}},
             {{1, 3}, {}, {}, {0, 2, 4}},
             {{}, {0, 3, 7}, {10, 11, 12}, {10, 0, 1, 11, 2, 3, 4, 12}},
             {{0, 4}, {0, 1, 4}, {10, 11, 12}, {10, 11, 1, 2, 12, 3}},
             {{0, 1, 2, 3, 4}, {0, 1}, {10, 11}, {10, 11}},
             {{2}, {2}, {12}, {0, 1, 12, 3, 4}},
         }) {
        auto rows = before;
        const RowRearrangement change{c.removed, c.inserted};
        rearrange(rows, change, c.arriving);
        EXPECT_EQ(rows, c.after);
        for (const int row : before) {
            const auto after = change.indexAfter(static_cast<std::size_t>(row));
            const bool removed = std::find(c.removed.begin(), c.removed.end(), row) != c.removed.end();
            ASSERT_EQ(after.has_value(), !removed) << row;
            if (after) {
                // In the fourth case old row 3 ends at index 5, behind the three new rows and the
                // remaining 1 and 2.
                EXPECT_EQ(rows.at(*after), row);
            }
        }
    }
    // Each index counts in the list as it stands at that call: 9 at 1 gives 0, 9, 1, 2, so 4 is
    // then the end and appends the 8, and 7 goes in front. The erasures take out 9, 7 and 8 in the
    // same way.
    std::vector<int> rows = {0, 1, 2};
    insertRow(rows, 1, 9);
    insertRow(rows, 4, 8);
    insertRow(rows, 0, 7);
    EXPECT_EQ(rows, (std::vector<int>{7, 0, 9, 1, 2, 8}));
    eraseRow(rows, 2);
    eraseRow(rows, 0);
    eraseRow(rows, 3);
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
}

} // namespace
