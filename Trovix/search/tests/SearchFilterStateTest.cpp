/*
 * Tests the filters applied to a result list and the metadata that offers their choices. Items
 * carry dates, page counts, root folder and hash, while sizes and tags are read from the file
 * system, so the fixture writes real files into a temporary home. Match counts come in separately,
 * keyed by an item's hash. The tests go from single criteria and the number of active filters to
 * the file reads and the ranges, tags and counts of a whole list, and they set items without a
 * file and mail hits beside ordinary documents.
 */
#include "Trovix/search/SearchFilterState.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "Trovix/search/SearchFilterMetadata.hpp"
#include "UlaTools/FileExtendedAttributes.hpp"
#include "UlaTools/Utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace trovix;
using namespace trovix::search;

namespace {

namespace fs = std::filesystem;

using testsupport::day;

TEST(FileTypeCategoryTest, CategoriesByExtension) {
    // The extension counts without regard to case. A name with an unlisted extension or none at
    // all has no category, which is not an error.
    const std::pair<const char*, std::optional<FileTypeCategory>> cases[] = {
        {"Report.PDF", FileTypeCategory::pdf},
        {"/a/b/photo.JPEG", FileTypeCategory::images},
        {"scan.raw", FileTypeCategory::images},
        {"notes.md", FileTypeCategory::text},
        {"letter.odt", FileTypeCategory::documents},
        {"table.numbers", FileTypeCategory::spreadsheets},
        {"talk.keynote", FileTypeCategory::presentations},
        {"slides.ppt", std::nullopt},
        {"README", std::nullopt},
        {"/a/dir.pdf/file", std::nullopt}, // only the last component's extension counts
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(category(name), expected) << name;

    // The sizes pin the extension sets, so adding or removing an extension has to be matched here.
    EXPECT_EQ(imageExtensions().size(), 12u);
    EXPECT_EQ(textExtensions().size(), 5u);
    EXPECT_EQ(documentExtensions().size(), 5u);
    EXPECT_EQ(spreadsheetExtensions().size(), 6u);
    EXPECT_EQ(presentationExtensions().size(), 4u);
    EXPECT_EQ(allFileTypeCategories().size(), 6u);
    EXPECT_EQ(rawValue(FileTypeCategory::spreadsheets), "spreadsheets");
    EXPECT_EQ(title(FileTypeCategory::pdf), "PDF");
}

class SearchFilterStateTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    // Built from home, so it has to be declared after it.
    fs::path root = home.scratch() / "Ablage";

    // Writes a file of the given size and returns an item for it. Pages, date and hash exist in
    // the item alone: the file's own modification date is not set to match.
    PimItem document(const std::string& name, std::size_t bytes, std::int64_t pages, WallTime modified,
                     std::uint32_t hash) {
        fs::create_directories(root);
        const fs::path file = root / name;
        // The stream is a temporary that closes at the end of this statement, so all bytes are
        // written before a test asks for the size.
        std::ofstream(file) << std::string(bytes, 'x');
        return PimItem(stableUuid(file.string()), file.string(), name, hash, 0, pages, modified, modified, modified,
                       PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                       std::nullopt, std::nullopt);
    }
};

TEST_F(SearchFilterStateTest, EachCriterionWithInclusiveBounds) {
    const PimItem report = document("report.pdf", 100, 3, day(10), 7);
    // Tags are one text separated by commas; the blank after the comma is not part of "Steuer", or
    // the tag row below would fail.
    ula::setExtendedAttribute(report.url(), "Rot, Steuer", "xdg.tags");
    // An item whose file does not exist. It counts as size 0 without tags, and its hash 8 has no
    // entry in the match counts, so it has 0 matches.
    const PimItem missing(stableUuid("/gone/x.pdf"), "/gone/x.pdf", "x.pdf", 8, 0, 0, day(10), day(10), day(10),
                          PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/gone",
                          std::nullopt, std::nullopt);
    const MatchCounts counts = {{7, 4}};

    struct Case {
        const char* what;
        SearchFilterState state;
        bool reportPasses;
        bool missingPasses;
    };
    // Starts from an empty state and applies a single change, so each row below tests its
    // criterion alone.
    const auto with = [](auto change) {
        SearchFilterState state;
        change(state);
        return state;
    };
    // Bounds include their own value: 100 bytes pass a minimum of 100 but not 101. A maximum of 0
    // is a real bound that removes the report and keeps the missing file, so it must not be taken
    // for an unset one. A minimum match count of -2 removes nothing, not even an item without
    // matches.
    const Case cases[] = {
        {"nothing set", {}, true, true},
        {"type pdf", with([](auto& s) { s.selectedFileTypes = {FileTypeCategory::pdf}; }), true, true},
        {"type images", with([](auto& s) { s.selectedFileTypes = {FileTypeCategory::images}; }), false, false},
        {"tag", with([](auto& s) { s.selectedFinderTags = {"Steuer"}; }), true, false},
        {"other tag", with([](auto& s) { s.selectedFinderTags = {"Blau"}; }), false, false},
        {"size min equal", with([](auto& s) { s.fileSizeMin = 100; }), true, false},
        {"size min above", with([](auto& s) { s.fileSizeMin = 101; }), false, false},
        {"size max equal", with([](auto& s) { s.fileSizeMax = 100; }), true, true},
        {"size max zero", with([](auto& s) { s.fileSizeMax = 0; }), false, true},
        {"date bounds equal", with([](auto& s) { s.dateRangeMin = s.dateRangeMax = day(10); }), true, true},
        {"date after", with([](auto& s) { s.dateRangeMin = day(11); }), false, false},
        {"pages equal", with([](auto& s) { s.pageCountMin = s.pageCountMax = 3; }), true, false},
        {"pages below", with([](auto& s) { s.pageCountMax = 2; }), false, true},
        {"folder", with([&](auto& s) { s.selectedRootFolders = {root.string()}; }), true, false},
        {"matches equal", with([](auto& s) { s.minimumMatchCount = 4; }), true, false},
        {"matches above", with([](auto& s) { s.minimumMatchCount = 5; }), false, false},
        {"matches negative", with([](auto& s) { s.minimumMatchCount = -2; }), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.passes(report, counts), c.reportPasses) << c.what;
        EXPECT_EQ(c.state.passes(missing, counts), c.missingPasses) << c.what;
    }
    // A mail hit whose message id happens to be a file's path: size 0, no tags.
    const PimItem mail(stableUuid("mail:x"), report.urlString(), "Betreff.pdf", 9, 9, 0, day(10), day(10), day(10),
                       PimItemTypes::emailMessage, SearchResultTypes::normal, PimItemProcessingStates::complete,
                       "Apple Mail", std::nullopt, std::nullopt);
    // The path names the report's file of 100 bytes, so a minimum of 1 would let the mail pass if
    // that file were read.
    EXPECT_FALSE(with([](auto& s) { s.fileSizeMin = 1; }).passes(mail, counts));
    EXPECT_FALSE(with([](auto& s) { s.selectedFinderTags = {"Steuer"}; }).passes(mail, counts));
    // The type filter applies to mails as well, because it needs nothing from the disk.
    EXPECT_TRUE(with([](auto& s) { s.selectedFileTypes = {FileTypeCategory::pdf}; }).passes(mail, counts));

    // Without counts (a search not ordered by relevance) any minimum removes every hit.
    EXPECT_FALSE(with([](auto& s) { s.minimumMatchCount = 1; }).passes(report, {}));
}

TEST_F(SearchFilterStateTest, ActiveFilterCountCountsGroups) {
    SearchFilterState state;
    EXPECT_EQ(state.activeFilterCount(), 0);
    state.fileSizeMax = 10;
    // One bound is enough to make the size group active, and adding the other does not raise the
    // count.
    EXPECT_EQ(state.activeFilterCount(), 1);
    state.fileSizeMin = 1;
    EXPECT_EQ(state.activeFilterCount(), 1);
    // A negative minimum match count filters nothing and is not counted as active.
    state.minimumMatchCount = -1;
    EXPECT_EQ(state.activeFilterCount(), 1);
    state.selectedFileTypes = {FileTypeCategory::text};
    state.selectedFinderTags = {"a"};
    state.dateRangeMax = day(1);
    state.pageCountMin = 1;
    state.selectedRootFolders = {"/r"};
    state.minimumMatchCount = 1;
    // The seven groups are types, tags, size, date, pages, folders and matches. One set bound is
    // enough for dates and pages, while both size bounds still count once.
    EXPECT_EQ(state.activeFilterCount(), 7);
}

TEST_F(SearchFilterStateTest, SizesAndTagsFromTheFileSystem) {
    const PimItem report = document("r.txt", 42, 1, day(1), 1);
    EXPECT_EQ(SearchFilterState::fileSize(report.url()), 42);
    // A file that cannot be found has size 0; the call reports no error.
    EXPECT_EQ(SearchFilterState::fileSize(root / "missing"), 0);
    fs::create_symlink(report.url(), root / "link");
    EXPECT_NE(SearchFilterState::fileSize(root / "link"), 42); // the link itself, not its target

    EXPECT_TRUE(SearchFilterState::finderTags(report.url()).empty());
    // Parts are trimmed and empty ones dropped, so the double and the trailing comma add no tags.
    // The order of the text is kept.
    ula::setExtendedAttribute(report.url(), " Rot ,,Gr\u00fcn,", "xdg.tags");
    EXPECT_EQ(SearchFilterState::finderTags(report.url()), (std::vector<std::string>{"Rot", "Gr\u00fcn"}));
    EXPECT_TRUE(SearchFilterState::finderTags(root / "missing").empty());
}

TEST_F(SearchFilterStateTest, MetadataOfAResultList) {
    const PimItem report = document("report.pdf", 100, 3, day(10), 7);
    const PimItem photo = document("photo.JPG", 2000, 1, day(2), 8);
    // The page count of -1 is passed on as it is: the page range below starts at -1, not at 0.
    const PimItem notes = document("notes.md", 5, -1, day(4), 9);
    ula::setExtendedAttribute(report.url(), "Rot, Caf\u00e9", "xdg.tags");
    ula::setExtendedAttribute(photo.url(), "Steuer,Rot,Cafe\u0301", "xdg.tags"); // the same tag, decomposed
    const PimItem missing(stableUuid("/gone/x.pdf"), "/gone/x.pdf", "x.pdf", 10, 0, 0, day(20), day(20), day(20),
                          PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/gone",
                          std::nullopt, std::nullopt);
    // A mail hit whose message id happens to be a file's path is never read.
    const PimItem mail(stableUuid("mail:x"), photo.urlString(), "Angebot", 11, 11, 0, day(3), day(3), day(3),
                       PimItemTypes::emailMessage, SearchResultTypes::normal, PimItemProcessingStates::complete,
                       "Apple Mail", std::nullopt, std::nullopt);

    // The match counts cover two of the five hashes. The other items count as 0, which is why the
    // match range starts there and not at 1.
    const auto metadata = computeSearchFilterMetadata({report, photo, notes, missing, mail}, {{7, 4}, {8, 1}}, {});
    ASSERT_TRUE(metadata);
    // The lower end comes from the missing file and the mail, which both count as 0 bytes; the
    // upper end is the photo.
    EXPECT_EQ(metadata->fileSizeRange, (ClosedRange<std::int64_t>{0, 2000}));
    EXPECT_EQ(metadata->dateRange, (ClosedRange<WallTime>{day(2), day(20)}));
    EXPECT_EQ(metadata->pageCountRange, (ClosedRange<std::int64_t>{-1, 3}));
    EXPECT_EQ(metadata->matchCountRange, (ClosedRange<std::int64_t>{0, 4}));
    EXPECT_EQ(metadata->availableFileTypes,
              (std::set<FileTypeCategory>{FileTypeCategory::pdf, FileTypeCategory::images, FileTypeCategory::text}));
    auto tags = metadata->availableFinderTags; // in the order the reads finished
    std::sort(tags.begin(), tags.end());
    ASSERT_EQ(tags.size(), 3u);
    // The two spellings count as one tag, but either may be the one kept, depending on which file
    // was read first. The comparison therefore composes it, and either way it sorts before "Rot".
    EXPECT_EQ(ula::composedIfUtf8(tags[0]), "Caf\u00e9");
    EXPECT_EQ(tags[1], "Rot");
    EXPECT_EQ(tags[2], "Steuer");
    // The values are the numbers of files that carry each tag: both files have "Rot" and the
    // accented tag, while just the photo has "Steuer". The key is whichever spelling was kept.
    EXPECT_EQ(metadata->availableFinderTagColors,
              (std::map<std::string, std::int64_t>{{tags[0], 2}, {"Rot", 2}, {"Steuer", 1}}));
    // Mails are counted under their source's name like a folder, and an item without a file still
    // counts for its root.
    EXPECT_EQ(metadata->rootFolderCounts,
              (std::map<std::string, std::int64_t>{{root.string(), 3}, {"/gone", 1}, {"Apple Mail", 1}}));
    EXPECT_FALSE(metadata->isLoading);

    // Without match counts (no relevance order) the range is 0 ... 0.
    EXPECT_EQ(computeSearchFilterMetadata({report}, {}, {})->matchCountRange, (ClosedRange<std::int64_t>{0, 0}));

    std::stop_source stop;
    // The stop is requested before the call, which must then return nothing rather than partial
    // metadata. The empty token passed in the other calls can never be stopped.
    stop.request_stop();
    EXPECT_FALSE(computeSearchFilterMetadata({report, photo}, {}, stop.get_token()));
}

TEST_F(SearchFilterStateTest, MetadataOfAnEmptyList) {
    // Moves the manual clock on from its start, so the date range below has to come from the
    // current time and not from a fixed starting value.
    time.advance(60);
    const auto metadata = computeSearchFilterMetadata({}, {}, {});
    ASSERT_TRUE(metadata);
    SearchFilterMetadata expected;
    // With no items there is no earliest or latest date, so both ends are the present moment. All
    // other fields must equal those of a newly made object.
    expected.dateRange = {time.clock.wallNow(), time.clock.wallNow()};
    EXPECT_EQ(*metadata, expected);
    EXPECT_EQ(SearchFilterMetadata::empty().fileSizeRange, (ClosedRange<std::int64_t>{0, 0}));
}

} // namespace
