#include "Trovix/search/SearchFilterState.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/FileExtendedAttributes.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace trovix;
using namespace trovix::search;

namespace {

namespace fs = std::filesystem;

WallTime day(int day) {
    return WallTime(std::chrono::hours(24 * day));
}

TEST(FileTypeCategoryTest, CategoriesByExtension) {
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
    fs::path root = home.scratch() / "Ablage";

    PimItem document(const std::string& name, std::size_t bytes, std::int64_t pages, WallTime modified,
                     std::uint32_t hash) {
        fs::create_directories(root);
        const fs::path file = root / name;
        std::ofstream(file) << std::string(bytes, 'x');
        return PimItem(stableUuid(file.string()), file.string(), name, hash, 0, pages, modified, modified, modified,
                       PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                       std::nullopt, std::nullopt);
    }
};

TEST_F(SearchFilterStateTest, EachCriterionWithInclusiveBounds) {
    const PimItem report = document("report.pdf", 100, 3, day(10), 7);
    ula::setExtendedAttribute(report.url(), "Rot, Steuer", "xdg.tags");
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
    const auto with = [](auto change) {
        SearchFilterState state;
        change(state);
        return state;
    };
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
    EXPECT_FALSE(with([](auto& s) { s.fileSizeMin = 1; }).passes(mail, counts));
    EXPECT_FALSE(with([](auto& s) { s.selectedFinderTags = {"Steuer"}; }).passes(mail, counts));
    EXPECT_TRUE(with([](auto& s) { s.selectedFileTypes = {FileTypeCategory::pdf}; }).passes(mail, counts));

    // Without counts (a search not ordered by relevance) any minimum removes every hit.
    EXPECT_FALSE(with([](auto& s) { s.minimumMatchCount = 1; }).passes(report, {}));
}

TEST_F(SearchFilterStateTest, ActiveFilterCountCountsGroups) {
    SearchFilterState state;
    EXPECT_EQ(state.activeFilterCount(), 0);
    state.fileSizeMax = 10;
    EXPECT_EQ(state.activeFilterCount(), 1);
    state.fileSizeMin = 1;
    EXPECT_EQ(state.activeFilterCount(), 1);
    state.minimumMatchCount = -1;
    EXPECT_EQ(state.activeFilterCount(), 1);
    state.selectedFileTypes = {FileTypeCategory::text};
    state.selectedFinderTags = {"a"};
    state.dateRangeMax = day(1);
    state.pageCountMin = 1;
    state.selectedRootFolders = {"/r"};
    state.minimumMatchCount = 1;
    EXPECT_EQ(state.activeFilterCount(), 7);
}

TEST_F(SearchFilterStateTest, SizesAndTagsFromTheFileSystem) {
    const PimItem report = document("r.txt", 42, 1, day(1), 1);
    EXPECT_EQ(SearchFilterState::fileSize(report.url()), 42);
    EXPECT_EQ(SearchFilterState::fileSize(root / "missing"), 0);
    fs::create_symlink(report.url(), root / "link");
    EXPECT_NE(SearchFilterState::fileSize(root / "link"), 42); // the link itself, not its target

    EXPECT_TRUE(SearchFilterState::finderTags(report.url()).empty());
    ula::setExtendedAttribute(report.url(), " Rot ,,Gr\u00fcn,", "xdg.tags");
    EXPECT_EQ(SearchFilterState::finderTags(report.url()), (std::vector<std::string>{"Rot", "Gr\u00fcn"}));
    EXPECT_TRUE(SearchFilterState::finderTags(root / "missing").empty());
}

} // namespace
