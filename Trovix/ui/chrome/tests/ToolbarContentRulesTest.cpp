// The rules of the toolbar's content and the path bar, without a window:
// the toolbar's item orders, when the list controls show, the path from an
// item up to its root folder, the path bar's crumbs and mail subjects, and
// the detail controls' zoom fits.
#include "Trovix/ui/chrome/BottomPathBarView.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"
#include "Trovix/ui/chrome/ListToolbarContentView.hpp"
#include "Trovix/ui/chrome/MainToolbarItems.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace trovix;
using namespace trovix::ui;
using namespace trovix::models::sidebar;
namespace fs = std::filesystem;
using enum MainToolbarItem;
using models::search::UserinterfaceStates;

// Stands for a file that need not exist: path, root folder and name are plain text here, and the
// name is the path's last component. The id comes from the path, while hashes stay 0 and dates
// empty, so a case can vary the type, state or page count without touching the disk.
PimItem item(const std::string& path, const std::string& root, PimItemTypes type = PimItemTypes::file,
             PimItemProcessingStates state = PimItemProcessingStates::complete, std::int64_t pages = 1) {
    return PimItem(stableUuid(path), path, fs::path(path).filename().string(), 0, 0, pages, {}, {}, {}, type,
                   SearchResultTypes::normal, state, root, std::nullopt, std::nullopt);
}

// Each call draws a new random id, so two entries built from the same record still differ in their
// ids. The record is optional because an entry can stand in the sidebar without an item of its
// own.
SidebarItem sidebarEntry(SidebarItemTypes type, std::optional<PimItem> record) {
    return SidebarItem{ula::Uuid::random(), type, std::move(record), std::nullopt, false};
}

// While the split view is unknown, the collapsed flag must change nothing, so the first two rows
// expect the same order. Once it is known, collapsing drops the flexible space and moves the
// sidebar toggle from before the sidebar's separator to behind the list content. The detail
// controls and the search field end the row in all four cases.
TEST(MainToolbarOrder, FollowsTheSplitViewAndTheSidebar) {
    struct Case {
        bool splitKnown;
        bool collapsed;
        std::vector<MainToolbarItem> order;
    };
    const Case cases[] = {
        {false, false, {flexibleSpace, sidebarToggle, detailControls, searchField}},
        {false, true, {flexibleSpace, sidebarToggle, detailControls, searchField}},
        {true, false,
         {flexibleSpace, sidebarToggle, sidebarTrackingSeparator, listContent, listTrackingSeparator, detailControls,
          searchField}},
        {true, true,
         {sidebarTrackingSeparator, listContent, sidebarToggle, listTrackingSeparator, detailControls, searchField}},
    };
    // The failure text prints the two flags as digits, so "10" names the row with a known split
    // view and an open sidebar.
    for (const auto& c : cases)
        EXPECT_EQ(toolbarOrder(c.splitKnown, c.collapsed), c.order) << c.splitKnown << c.collapsed;
    // Two identifiers are pinned as literal text, so a changed spelling fails here even if the
    // orders above still match.
    EXPECT_EQ(identifier(sidebarTrackingSeparator), "SidebarTrackingSeparator");
    EXPECT_EQ(identifier(searchField), "SearchField");
}

// The two menus follow different rules. The path menu needs the setting and stays for a duplicate
// scan, but goes for a search, for the rules and for the scanned files. The sort menu ignores the
// setting and shows in folder mode alone, unless a mail is the content or the scanned files are
// selected. The last row proves that split: with the setting off and nothing selected, sorting
// remains and the path goes.
TEST(ListToolbarRules, PathAndSortMenusByModeAndSelection) {
    const auto folder = sidebarEntry(SidebarItemTypes::searchableFolderPimItem, item("/a", "/a", PimItemTypes::folder));
    const auto scans =
        sidebarEntry(SidebarItemTypes::scannedFiles, item("/scans", "/scans", PimItemTypes::sidebarScannerItem));
    // A message has its id in angle brackets where a file has its path.
    const auto mail = item("<id@x>", "/", PimItemTypes::emailMessage);
    struct Case {
        bool setting;
        UserinterfaceStates mode;
        std::optional<PimItem> content;
        OptionalSidebarItem selected;
        bool path;
        bool sort;
    };
    const Case cases[] = {
        {true, UserinterfaceStates::folder, std::nullopt, folder, true, true},
        {true, UserinterfaceStates::search, std::nullopt, folder, false, false},
        {true, UserinterfaceStates::rules, std::nullopt, folder, false, false},
        {true, UserinterfaceStates::duplicateScan, std::nullopt, folder, true, false},
        {true, UserinterfaceStates::folder, std::nullopt, scans, false, false},
        {true, UserinterfaceStates::folder, mail, folder, true, false},
        {false, UserinterfaceStates::folder, std::nullopt, std::nullopt, false, true},
    };
    // The failure text names just the mode's number. Four rows share folder mode, so tell them
    // apart by the expected values when one fails.
    for (const auto& c : cases) {
        EXPECT_EQ(showsPathMenu(c.setting, c.mode, c.selected), c.path) << static_cast<int>(c.mode);
        EXPECT_EQ(showsSortMenu(c.mode, c.content, c.selected), c.sort) << static_cast<int>(c.mode);
    }
    // Relevance must not be offered as an order for a folder's list.
    for (const auto& entry : folderSortEntries()) EXPECT_NE(entry.order, SortOrders::relevance);
}

TEST(ListToolbarRules, PathComponentsRunFromTheItemUpToItsRootFolder) {
    // The walk includes both ends: from doc.pdf through "/a/b/c" to the root "/a/b", while "/a"
    // above the root stays out. An item that is its own root folder, as in the next check, gives
    // one component and not two.
    EXPECT_EQ(listPathComponents(item("/a/b/c/doc.pdf", "/a/b"), std::nullopt),
              (std::vector<fs::path>{"/a/b/c/doc.pdf", "/a/b/c", "/a/b"}));
    EXPECT_EQ(listPathComponents(item("/a/b", "/a/b", PimItemTypes::folder), std::nullopt),
              (std::vector<fs::path>{"/a/b"}));
    // Without a list item the selected sidebar folder counts; without either, nothing.
    const auto folder = sidebarEntry(SidebarItemTypes::searchableFolderPimItem, item("/r", "/r", PimItemTypes::folder));
    EXPECT_EQ(listPathComponents(std::nullopt, folder), (std::vector<fs::path>{"/r"}));
    EXPECT_TRUE(listPathComponents(std::nullopt, std::nullopt).empty());
    // A record outside its root folder never meets it.
    EXPECT_TRUE(listPathComponents(item("/x/y/doc.pdf", "/a/b"), std::nullopt).empty());
    // Composed and decomposed spellings of the root folder are the same folder.
    EXPECT_EQ(listPathComponents(item("/Be\xCC\x81la/doc.pdf", "/B\xC3\xA9la"), std::nullopt).size(), 2u);
}

TEST(ListToolbarRules, PathNamesAreFolderNamesAndTheMailSourcesName) {
    // The Apple Mail source's record: its path is the source's identifier, no place on disk.
    const std::string mailSource(appleMailSourceIdentifier);
    // Path and root folder are the same identifier, so the first component already is the root and
    // the walk must end there with a single entry.
    const auto mail = sidebarEntry(SidebarItemTypes::appleMailSource,
                                   PimItem(stableUuid(mailSource), mailSource, "Apple Mail", 0, 0, 0, {}, {}, {},
                                           PimItemTypes::emailMessage, SearchResultTypes::normal,
                                           PimItemProcessingStates::complete, mailSource, std::nullopt, std::nullopt));
    const auto components = listPathComponents(std::nullopt, mail);
    ASSERT_EQ(components.size(), 1u);
    // The name has to come from the record here, since the component itself would read as the bare
    // identifier.
    EXPECT_EQ(listPathName(components.front(), mail.pimItem), "Apple Mail");

    const auto document = item("/a/b/c/doc.pdf", "/a/b");
    std::vector<std::string> names;
    // Names are collected in the order of the components, the item first and the root folder last,
    // so "/a/b" ends the list as "b".
    for (const auto& component : listPathComponents(document, std::nullopt))
        names.push_back(listPathName(component, document));
    EXPECT_EQ(names, (std::vector<std::string>{"doc.pdf", "c", "b"}));
}

// The crumbs run the opposite way to listPathComponents(): the root folder comes first and the
// document last. With the root "/a/b" the first crumb is "b", whose url is the whole path "/a/b",
// and no crumb stands for "/a".
TEST(BottomPathBarRules, CrumbsStartAtTheRootFolder) {
    const auto crumbs = pathCrumbs("/a/b/c/doc.pdf", "/a/b");
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0].name, "b");
    EXPECT_EQ(crumbs[0].url, fs::path("/a/b"));
    EXPECT_EQ(crumbs[1].name, "c");
    EXPECT_EQ(crumbs[1].url, fs::path("/a/b/c"));
    EXPECT_EQ(crumbs[2].name, "doc.pdf");
    EXPECT_TRUE(crumbs[2].isDocument);
    EXPECT_TRUE(pathCrumbs("###scannedFilesIdentifier###", "/").empty()) << "the recent scans are no place on disk";
}

// A shown document decides the row by itself, whatever the list or the sidebar has selected. With
// nothing shown, the list item takes its place, and a sidebar entry alone gives no crumbs. A
// message yields the mail part of the row and no crumbs at all.
TEST(BottomPathBarRules, TheRowIsTheShownDocumentsOwn) {
    testsupport::TempHome home;
    const SidebarItem mailEntry = SidebarManager(platform::SettingsStore::standard()).makeAppleMailSourceItem();
    const SidebarItem folderEntry =
        sidebarEntry(SidebarItemTypes::searchableFolderPimItem, item("/a/b", "/a/b", PimItemTypes::folder));
    const PimItem message = item("<4711@example.org>", std::string(appleMailSourceIdentifier), PimItemTypes::emailMessage);
    const PimItem elsewhere = item("/x/y/z/note.txt", "/x/y");
    // The empty root folder makes the row look for one elsewhere. From the entry for "/a/b" it
    // gets the crumbs b, c and doc.pdf; without an entry there is no starting point and the row
    // stays empty.
    const PimItem rootless = item("/a/b/c/doc.pdf", "");
    struct Case {
        const char* name;
        std::optional<PimItem> shown;
        std::optional<PimItem> listItem;
        OptionalSidebarItem sidebar;
        bool mail;
        std::vector<std::string> crumbs;
        fs::path root;
    };
    const Case cases[] = {
        {"a file found while the Mail list was open", elsewhere, mailEntry.pimItem, mailEntry, false,
         {"y", "z", "note.txt"}, "/x/y"},
        {"a file of another folder than the selected one", elsewhere, folderEntry.pimItem, folderEntry, false,
         {"y", "z", "note.txt"}, "/x/y"},
        {"a message in the detail pane", message, folderEntry.pimItem, folderEntry, true, {}, {}},
        {"the Mail list with nothing shown", std::nullopt, mailEntry.pimItem, mailEntry, false, {}, {}},
        {"a folder's list with nothing shown", std::nullopt, item("/a/b/c", "/a/b", PimItemTypes::folder),
         folderEntry, false, {"b", "c"}, "/a/b"},
        {"a document that names no root folder", rootless, std::nullopt, folderEntry, false, {"b", "c", "doc.pdf"},
         "/a/b"},
        {"... and no entry to take one from", rootless, std::nullopt, std::nullopt, false, {}, {}},
        {"nothing at all", std::nullopt, std::nullopt, folderEntry, false, {}, {}},
    };
    for (const auto& c : cases) {
        const PathBarRow row = pathBarRow(c.shown, c.listItem, c.sidebar);
        EXPECT_EQ(row.mail.has_value(), c.mail) << c.name;
        std::vector<std::string> names;
        for (const auto& crumb : row.crumbs) names.push_back(crumb.name);
        EXPECT_EQ(names, c.crumbs) << c.name;
        // The root folder is compared just where crumbs are expected. The empty root in the other
        // rows is a filler, not a demand on pathBarRow().
        if (!c.crumbs.empty()) {
            EXPECT_EQ(row.rootFolder, c.root) << c.name;
        }
    }
}

TEST(BottomPathBarRules, SubjectsOnOneLine) {
    struct Case {
        std::string subject;
        std::string shown;
    };
    // Line breaks, tabs and the Unicode line separator (the bytes E2 80 A8) collapse with their
    // neighbours into one space, the ends are trimmed, and a subject with nothing left becomes
    // "(no subject)". The literal is split before "B" because B is a hex digit and would otherwise
    // be read as part of the escape.
    const Case cases[] = {
        {"Invoice 4711", "Invoice 4711"},
        {"Re: Invoice\r\n\tApril", "Re: Invoice April"},
        {"  A\xE2\x80\xA8" "B  ", "A B"},
        {"\n\t \r\n", "(no subject)"},
        {"", "(no subject)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanedSubject(c.subject), c.shown) << c.subject;
}

TEST(BottomPathBarRules, FolderRecordOfADirectoryHasNoHashAndTheReferenceDates) {
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // folderRecord() looks at the file.
    std::ofstream(folder / "a.txt") << "x";
    const PimItem directory = folderRecord(folder, home.scratch());
    EXPECT_EQ(directory.type(), PimItemTypes::folder);
    // A directory is told from a file by the zero hash and the default date, while the file inside
    // it must get a real hash.
    EXPECT_EQ(directory.combinedHash(), 0u);
    EXPECT_EQ(directory.fileModifiedDate(), WallTime{});
    EXPECT_EQ(directory.rootFolderUrl(), home.scratch());
    const PimItem file = folderRecord(folder / "a.txt", home.scratch());
    EXPECT_EQ(file.type(), PimItemTypes::file);
    EXPECT_NE(file.combinedHash(), 0u);
}

TEST(DetailToolbarRules, ZoomableDocumentsAndFits) {
    // The extension counts without regard to case. A known type is still not enough: the second
    // check has the right extension but an item that is not processed yet.
    EXPECT_TRUE(isZoomable(item("/d/Scan.PDF", "/d")));
    EXPECT_FALSE(isZoomable(item("/d/Scan.pdf", "/d", PimItemTypes::file, PimItemProcessingStates::notProcessed)));
    EXPECT_FALSE(isZoomable(item("/d/archive.zip", "/d")));
    EXPECT_FALSE(isZoomable(std::nullopt));
    EXPECT_EQ(zoomableFileExtensions().size(), 33u); // "rtf" is listed twice among the 34 entries
    EXPECT_FALSE(hasSeveralPages(item("/d/a.pdf", "/d")));
    EXPECT_TRUE(hasSeveralPages(item("/d/a.pdf", "/d", PimItemTypes::file, PimItemProcessingStates::complete, 12)));

    // `restore` is carried through the three fits, so their order matters. Fitting to the height
    // saves the current zoom of 1.3 in it, fitting to the width then saves 2.0, and leaving the
    // fit returns that saved 2.0 and not the 1.0 passed in.
    double restore = 1.0;
    EXPECT_NEAR(fittedZoom(models::detail::OcrViewFit::height, 1.3, restore, {600, 800}, 1.5), 1.0417, 1e-4);
    EXPECT_DOUBLE_EQ(restore, 1.3);
    EXPECT_DOUBLE_EQ(fittedZoom(models::detail::OcrViewFit::width, 2.0, restore, {530, 800}, std::nullopt), 1.0);
    EXPECT_DOUBLE_EQ(restore, 2.0);
    EXPECT_DOUBLE_EQ(fittedZoom(models::detail::OcrViewFit::none, 1.0, restore, {530, 800}, std::nullopt), 2.0);

    using enum state::TranscriptVisibleTypes;
    // The modes form a ring: three steps from hidden lead through split and the search results
    // back to hidden.
    EXPECT_EQ(nextTranscriptMode(hidden), split);
    EXPECT_EQ(nextTranscriptMode(split), searchResultsFocus);
    EXPECT_EQ(nextTranscriptMode(searchResultsFocus), hidden);
}

} // namespace
