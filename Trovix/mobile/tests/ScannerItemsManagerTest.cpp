// The recent scans against a real scanItems.json in a fresh data folder and
// real scan files: loading (both layouts, damaged, unreadable and vanished
// files), registration, reading, clearing, missing folders, moved files and
// the day headers, with the wall clock and the time zone fixed.
#include "Trovix/mobile/ScannerItemsManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/TimeZone.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using trovix::PimItem;
using trovix::PimItemTypes;
using trovix::WallTime;
using trovix::mobile::ScannerItem;
using trovix::mobile::ScannerItemsManager;

// 2026-12-16 10:15:00 UTC; in the zone below (UTC+1) 11:15 on the 16th.
constexpr double noon16 = 1797416100;
constexpr double day = 86400;

// Turns seconds since 1970, fractions allowed, into the time type the items use; the cast cuts off
// what is finer than one tick of that type.
WallTime at(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

// Gives a test its own home folder, a fixed time zone and a clock that moves when told to. A test
// usually creates scan files, writes the list with writeList(), builds a manager on `file`, and
// then compares the manager's rows with what fileJson() or fileOrder() finds on disk.
class ScannerItemsManagerTest : public ::testing::Test {
protected:
    // The members are complete when this body runs, so the scheduler can be shared before a test
    // creates its first manager. The folder of the list has to be made here because an output
    // stream doesn't create missing folders.
    ScannerItemsManagerTest() {
        platform::Scheduler::setShared(&scheduler);
        fs::create_directories(scans);
        fs::create_directories(file.parent_path());
    }
    // Withdraws the shared scheduler before the member it points to is destroyed.
    ~ScannerItemsManagerTest() override { platform::Scheduler::setShared(nullptr); }

    // Creates a scan file, with its folders, and returns its path; without a folder it goes to
    // `scans`. The content is no PDF on purpose, which the manager shows as a single page.
    fs::path scan(const std::string& name, const fs::path& folder = {}) {
        const fs::path path = (folder.empty() ? scans : folder) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not a pdf";
        return path;
    }
    // One scan as the current layout stores it, with both paths as file URLs. Tests use it to
    // write a list and also as the exact value expected back.
    static nlohmann::json entry(const fs::path& path, double seconds, bool read, const fs::path& root) {
        return {{"creationTimeInterval", seconds},
                {"url", ula::fileUrlString(path)},
                {"rootFolderUrl", ula::fileUrlString(root)},
                {"duplicateScanContent", nlohmann::json::array()},
                {"markedAsRead", read}};
    }
    void writeList(const std::vector<nlohmann::json>& list) {
        std::ofstream(file, std::ios::trunc) << nlohmann::json(list).dump();
    }
    nlohmann::json fileJson() const { return nlohmann::json::parse(testsupport::fileBytes(file)); }
    /// The scan paths in the order of the file.
    std::vector<std::string> fileOrder() const {
        std::vector<std::string> paths;
        // Reads the file through a second manager, whose scannerItems() keep the order of the file
        // while items() sorts by date. Loading drops scans whose file is gone, so the scans
        // compared here must exist on disk.
        const ScannerItemsManager saved(file);
        for (const auto& scan : saved.scannerItems()) paths.push_back(scan.scanPath());
        return paths;
    }
    static std::vector<std::string> rowPaths(const std::vector<PimItem>& rows) {
        std::vector<std::string> paths;
        for (const auto& row : rows) paths.push_back(row.urlString());
        return paths;
    }
    /// Moves the wall clock forward to `seconds` since 1970.
    void setNow(double seconds) {
        // The clock accepts a step and not a target, so the step is the target minus the current
        // time: from its start, noon16 comes 1000 s later. Setting the same time again is a step
        // of zero.
        clock.advance(platform::seconds(seconds) - std::chrono::duration_cast<platform::Duration>(
                                                       clock.wallNow().time_since_epoch()));
    }

    // The order of these members matters: the paths below are worked out from this home, and the
    // scheduler takes the clock declared before it.
    testsupport::TempHome home;
    // POSIX counts zone offsets westward, so -1 means one hour ahead of UTC.
    testsupport::TimeZone zone{"TST-1"};
    platform::ManualClock clock{at(noon16 - 1000)};
    platform::Scheduler scheduler{clock};
    fs::path scans = home.scratch() / "Scans";
    fs::path file = ScannerItemsManager::defaultFile();
};

TEST_F(ScannerItemsManagerTest, TheFileLivesInTheApplicationsOwnDataFolder) {
    EXPECT_EQ(file, trovix::dataRootDirectoryUrl() / "scanItems.json");
}

TEST_F(ScannerItemsManagerTest, LoadingKeepsTheScansWhoseFileExistsAndListsThemNewestFirst) {
    const auto older = scan("Scan 1.pdf");
    // The space, the umlaut and the percent sign each need escaping in a file URL, which the last
    // expectation spells out.
    const auto newer = scan("Quittung M\xC3\xBCller 100%.pdf");
    const auto pdf = scans / "Zwei Seiten.pdf";
    testsupport::writeTextPdf(pdf, {"eins", "zwei"});
    const auto gone = scans / "weg.pdf";
    // The file order is older, gone, newer, pdf, with dates 60 s before noon16, at it, 60 s after
    // and 30 s before. By date that makes newer, pdf, older once the vanished one is dropped.
    writeList({entry(older, noon16 - 60, true, scans), entry(gone, noon16, false, scans),
               entry(newer, noon16 + 60, false, scans), entry(pdf, noon16 - 30, false, scans)});

    const ScannerItemsManager manager(file);
    const auto& rows = manager.items();
    EXPECT_EQ(rowPaths(rows), (std::vector<std::string>{newer.string(), pdf.string(), older.string()}));
    const PimItem& first = rows[0];
    // The id comes from the path alone, so the same scan gets the same id at the next launch.
    EXPECT_EQ(first.id(), trovix::stableUuid("scan:" + newer.string()));
    EXPECT_EQ(first.fileName(), "Quittung M\xC3\xBCller 100%.pdf");
    EXPECT_EQ(first.combinedHash(), trovix::combinedHash(newer, std::nullopt));
    EXPECT_EQ(first.type(), PimItemTypes::sidebarScannerItem);
    EXPECT_EQ(first.processingState(), trovix::PimItemProcessingStates::complete);
    EXPECT_EQ(first.fileCreatedDate(), at(noon16 + 60));
    EXPECT_EQ(first.rootFolderUrl(), scans);
    EXPECT_EQ(first.totalPageCount(), 1); // not a PDF
    EXPECT_EQ(rows[1].totalPageCount(), 2);
    EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{newer.string(), pdf.string()}));
    EXPECT_EQ(manager.unreadCount(), 2);

    // The vanished scan is gone from the file too; the rest keep their order
    // and their values, the URLs written as file URLs.
    const auto saved = fileJson();
    ASSERT_EQ(saved.size(), 3u);
    // Index 1 because the file keeps older, newer, pdf after the vanished second entry has left.
    EXPECT_EQ(saved[1], entry(newer, noon16 + 60, false, scans));
    EXPECT_EQ(saved[1]["url"], "file://" + scans.string() + "/Quittung%20M%C3%BCller%20100%25.pdf");
}

TEST_F(ScannerItemsManagerTest, AFileOfTheEarlierLayoutIsRewrittenInTheCurrentOne) {
    const auto read = scan("a.pdf");
    const auto unread = scan("Mu\xCC\x88ller.pdf"); // decomposed on disk
    // The spelling the manager uses in memory and in its rows, although the file on disk has the
    // decomposed name.
    const std::string composed = (scans / "M\xC3\xBCller.pdf").string();
    // The earlier layout has no root folder; the rewritten entries below get the folder that
    // contains the scan.
    const nlohmann::json interim = {{{"path", unread.string()}, {"createdDate", noon16}, {"isRead", false}},
                                    {{"path", read.string()}, {"createdDate", noon16 - 5.5}, {"isRead", true}}};

    // In the same place, and taken over from the data folder in use elsewhere.
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        const fs::path earlier = elsewhere ? home.scratch() / "external" / "scanItems.json" : file;
        fs::create_directories(earlier.parent_path());
        // Clears what the first pass wrote, so the second can get its scans from the other place
        // alone. It must come before the write below, since both paths are the same in the first
        // pass.
        fs::remove(file);
        std::ofstream(earlier) << interim.dump();

        ScannerItemsManager manager(file, nullptr, earlier);
        EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{composed}));
        // The decomposed name on disk is found under its own spelling.
        manager.removeMissingItems();
        EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{composed, read.string()}));
        EXPECT_EQ(manager.unreadCount(), 1);
        const auto saved = fileJson();
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0], entry(unread, noon16, false, scans)); // the path as it is on disk
        // The half second in the date has to survive the rewriting.
        EXPECT_EQ(saved[1], entry(read, noon16 - 5.5, true, scans));
        // A list taken over from elsewhere is deleted there afterwards; one rewritten in place of
        // course stays.
        EXPECT_EQ(fs::exists(earlier), !elsewhere);
        EXPECT_TRUE(testsupport::damagedCopies(file).empty());
    }
}

TEST_F(ScannerItemsManagerTest, ADamagedFileIsKeptAsideAndTheListStartsEmpty) {
    const auto a = scan("a.pdf");
    // Valid as an element of a list. The copies below differ from it in one point each: a missing
    // member, a plain path where a URL belongs, a percent escape cut short, and text inside
    // duplicateScanContent.
    const auto good = entry(a, 1, false, scans);
    auto without = good;
    without.erase("duplicateScanContent");
    auto notUrl = good;
    notUrl["url"] = a.string();
    auto badEscape = good;
    badEscape["url"] = "file:///a%2";
    auto badNumber = good;
    badNumber["duplicateScanContent"] = {"x"};
    // Beyond the single faults this has an object without the array around it, a date too large to
    // represent, both layouts mixed in one list and an array of bare paths. One bad entry rejects
    // the whole list, even next to a good one, so no scan is lost silently.
    const std::vector<std::string> damaged = {
        "not json",
        good.dump(),
        nlohmann::json::array({without}).dump(),
        nlohmann::json::array({notUrl}).dump(),
        nlohmann::json::array({badEscape}).dump(),
        nlohmann::json::array({badNumber}).dump(),
        R"([{"path": "/a.pdf", "createdDate": 1e300, "isRead": false}])",
        nlohmann::json::array({{{"path", a.string()}, {"createdDate", 1}, {"isRead", false}}, good}).dump(),
        R"(["/a.pdf"])",
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(damaged[i]);
        std::ofstream(file, std::ios::trunc) << damaged[i];
        const ScannerItemsManager manager(file);
        EXPECT_TRUE(manager.items().empty());
        // The damaged file was moved out of the way, which leaves the place free for the next save
        // and for the next round of this loop.
        EXPECT_FALSE(fs::exists(file));
        // Every damaged file is kept, none replaces an earlier one.
        const auto kept = testsupport::damagedCopies(file);
        // The copies pile up over the rounds, one more each time, and the newest comes last.
        ASSERT_EQ(kept.size(), i + 1);
        EXPECT_EQ(testsupport::fileBytes(kept.back()), damaged[i]);
    }
}

TEST_F(ScannerItemsManagerTest, AFileThatCantBeReadIsNeverWrittenOver) {
    const auto first = scan("a.pdf");
    writeList({entry(first, 10, false, scans)});
    const std::string before = testsupport::fileBytes(file);
    // Root ignores permission bits, so the refusals below can be provoked only under an ordinary
    // user.
    testsupport::runUnprivileged([&] {
        fs::permissions(file, fs::perms::none);
        ScannerItemsManager unreadable(file);
        EXPECT_TRUE(unreadable.items().empty());
        // Its changes stay in memory.
        unreadable.addScanItem(scan("b.pdf"), scans);
        EXPECT_EQ(unreadable.unreadCount(), 1);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(testsupport::damagedCopies(file).empty());

        // A save the folder refuses keeps the change in memory; the next one writes it.
        ScannerItemsManager manager(file);
        // Without the write permission on the folder no file can be created or renamed in it, so
        // the save fails although the list itself stays readable.
        fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        manager.markAsRead(first.string());
        EXPECT_EQ(manager.unreadCount(), 0);
        fs::permissions(file.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(testsupport::fileBytes(file), before);
        // Saves the complete list, including the read mark that couldn't be written before. That
        // is why c.pdf alone is unread on reading back; b.pdf belonged to the other manager and
        // never reached the file.
        manager.addScanItem(scan("c.pdf"), scans);
        EXPECT_EQ(ScannerItemsManager(file).unreadUrlStrings(), (std::set<std::string>{(scans / "c.pdf").string()}));
    });
}

TEST_F(ScannerItemsManagerTest, RegistrationAddsOnceAndMakesARereadScanUnreadInPlace) {
    const auto composedFile = scan("M\xC3\xBCller.pdf");
    // The same name written as u plus a combining mark. This path is just handed in, no second
    // file is made, and it has to be recognised as the scan registered under the composed name.
    const fs::path decomposed = scans / "Mu\xCC\x88ller.pdf";
    const auto other = scan("other.pdf");
    int counts = 0, added = 0;
    // Two separate signals: `counts` follows changes that affect the unread scans, `added` rises
    // for new scans only.
    ScannerItemsManager manager(file, [&] { ++counts; });
    manager.setAddRecentScanItemCallbackAction([&] { ++added; });

    setNow(noon16);
    manager.addScanItem(composedFile, scans);
    setNow(noon16 + 10);
    manager.addScanItem(other, scans);
    EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{other.string(), composedFile.string()}));
    EXPECT_EQ(manager.unreadCount(), 2);
    EXPECT_EQ(counts, 2);
    EXPECT_EQ(added, 2);

    struct Case {
        const char* what;
        fs::path registered;
        bool readBefore;
    };
    for (const Case& c : {Case{"composed again while unread", composedFile, false},
                          Case{"decomposed while unread", decomposed, false},
                          Case{"decomposed after reading", decomposed, true}}) {
        SCOPED_TRACE(c.what);
        // Reading moves the scan to the front of the file and notifies, so both happen before the
        // snapshots of the count and the file order are taken.
        if (c.readBefore) manager.markAsRead(composedFile.string());
        const int countsBefore = counts;
        const auto fileBefore = fileOrder();
        // A later time than at the first registration; if the date were replaced, the row would
        // jump to the top and its date would differ.
        setNow(noon16 + 100);
        manager.addScanItem(c.registered, scans);
        // One scan, unread, neither a new row nor a move, its first date kept.
        EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{other.string(), composedFile.string()}));
        EXPECT_EQ(manager.items()[1].fileCreatedDate(), at(noon16));
        EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{composedFile.string(), other.string()}));
        EXPECT_EQ(fileOrder(), fileBefore);
        // Registering an unread scan again changes nothing and stays quiet. A read one becomes
        // unread, which is one notification, but in no case a newly added scan.
        EXPECT_EQ(counts, countsBefore + (c.readBefore ? 1 : 0));
        EXPECT_EQ(added, 2);
    }
}

TEST_F(ScannerItemsManagerTest, MarkingOneReadMovesItToTheFrontOfTheFileButNotOfTheList) {
    const auto a = scan("a.pdf"), b = scan("b.pdf"), c = scan("c.pdf");
    writeList({entry(c, noon16 + 2, false, scans), entry(b, noon16 + 1, false, scans), entry(a, noon16, false, scans)});
    int counts = 0;
    ScannerItemsManager manager(file, [&] { ++counts; });

    manager.markAsRead(a.string());
    // The file goes from c, b, a to a, c, b, while the rows stay sorted by date.
    EXPECT_EQ(fileOrder(), (std::vector<std::string>{a.string(), c.string(), b.string()}));
    EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{c.string(), b.string(), a.string()}));
    EXPECT_EQ(counts, 1);
    // Neither a scan that is read already nor an unknown path causes a notification.
    manager.markAsRead(a.string()); // read already
    manager.markAsRead("/elsewhere/a.pdf");
    EXPECT_EQ(counts, 1);

    // A set: in place, one save and one notification; nothing when none changes.
    manager.markAsRead(std::set<std::string>{b.string(), c.string(), "/elsewhere/c.pdf"});
    EXPECT_EQ(fileOrder(), (std::vector<std::string>{a.string(), c.string(), b.string()}));
    EXPECT_EQ(manager.unreadCount(), 0);
    EXPECT_EQ(counts, 2);
    manager.markAsRead(std::set<std::string>{b.string()});
    EXPECT_EQ(counts, 2);
}

TEST_F(ScannerItemsManagerTest, ClearingAndDroppingVanishedScans) {
    const auto a = scan("a.pdf"), b = scan("b.pdf"), c = scan("c.pdf");
    writeList({entry(c, noon16 + 2, false, scans), entry(b, noon16 + 1, false, scans), entry(a, noon16, true, scans)});
    int counts = 0;
    ScannerItemsManager manager(file, [&] { ++counts; });

    // Clearing rows whose scans are unknown still saves and notifies.
    fs::remove(file);
    manager.removeScanItems({"/elsewhere/x.pdf"});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(counts, 1);
    // Two scans leave in one call, with one save and one notification.
    manager.removeScanItems({c.string(), a.string()});
    EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{b.string()}));
    EXPECT_EQ(fileOrder(), (std::vector<std::string>{b.string()}));
    EXPECT_EQ(counts, 2);

    // Dropping vanished files: nothing to drop, nothing happens.
    manager.removeMissingItems();
    EXPECT_EQ(counts, 2);
    fs::remove(b);
    manager.removeMissingItems();
    EXPECT_TRUE(manager.items().empty());
    EXPECT_EQ(manager.unreadCount(), 0);
    // An empty list is written as an empty array; the file is not deleted.
    EXPECT_EQ(fileJson(), nlohmann::json::array());
    EXPECT_EQ(counts, 3);
}

TEST_F(ScannerItemsManagerTest, AMissingFolderCoversItsOwnScansOnly) {
    const fs::path scanFolder = scans / "A" / "Scan";
    const auto inside = scan("x.pdf", scanFolder);
    const auto deeper = scan("y.pdf", scanFolder / "sub");
    // "Scans" begins with the text "Scan", so a plain comparison of prefixes would wrongly count
    // this file as part of the missing folder.
    const auto sibling = scan("z.pdf", scans / "A" / "Scans");
    const auto read = scan("r.pdf", scanFolder);
    writeList({entry(inside, 3, false, scans), entry(deeper, 2, false, scans), entry(sibling, 1, false, scans),
               entry(read, 0, true, scans)});
    int counts = 0, refreshes = 0;
    ScannerItemsManager manager(file, [&] { ++counts; });
    manager.setRequestSharingRefresh([&] { ++refreshes; });

    fs::remove_all(scanFolder);
    manager.markMissing(scanFolder);
    // r.pdf lies in the missing folder too, but it was read already and gets no missing mark.
    EXPECT_EQ(manager.missingUrlStrings(), (std::set<std::string>{inside.string(), deeper.string()}));
    EXPECT_EQ(manager.unreadCount(), 1); // the sibling folder's scan
    // Marking doesn't take rows away; that is left to removeMissingItems().
    EXPECT_EQ(manager.items().size(), 4u);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(refreshes, 1);
    manager.markMissing(scans / "A" / "Sc"); // no hits
    EXPECT_EQ(counts, 1);

    // A missing scan whose file comes back counts again; reading it ends its missing mark.
    scan("x.pdf", scanFolder);
    // The count looks at the disk when asked: x.pdf is there again, so it joins z.pdf without a
    // further call to the manager.
    EXPECT_EQ(manager.unreadCount(), 2);
    manager.markAsRead(inside.string());
    EXPECT_EQ(manager.missingUrlStrings(), (std::set<std::string>{deeper.string()}));
    // Reading asks for its refresh through the main executor: it arrives there,
    // and has run before `refreshes` goes out of scope.
    platform::drainMainExecutor();
    EXPECT_EQ(refreshes, 2);
    // Gone for good: it leaves at the next list load.
    manager.removeMissingItems();
    // r.pdf goes as well, because its file vanished with the folder even though it was never
    // marked missing.
    EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{inside.string(), sibling.string()}));
    EXPECT_TRUE(manager.missingUrlStrings().empty());
}

TEST_F(ScannerItemsManagerTest, AMovedScanKeepsItsPlaceDateAndReadState) {
    const auto a = scan("a.pdf"), b = scan("b.pdf");
    writeList({entry(b, noon16 + 1, false, scans), entry(a, noon16, true, scans)});
    int counts = 0;
    ScannerItemsManager manager(file, [&] { ++counts; });

    const fs::path moved = scans / "Archiv" / "a renamed.pdf";
    fs::create_directories(moved.parent_path());
    fs::rename(a, moved);
    // Called after the file has been renamed, with the old path to find the scan and the new one
    // to store.
    manager.updateScanItemUrl(a, moved);
    EXPECT_EQ(rowPaths(manager.items()), (std::vector<std::string>{b.string(), moved.string()}));
    // The id follows the path, so a moved scan gets a new one while its date, position and read
    // state stay.
    EXPECT_EQ(manager.items()[1].id(), trovix::stableUuid("scan:" + moved.string()));
    EXPECT_EQ(manager.items()[1].fileCreatedDate(), at(noon16));
    EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{b.string()}));
    EXPECT_EQ(fileJson()[1], entry(moved, noon16, true, scans));
    EXPECT_EQ(counts, 1);

    // An old path that belongs to no scan is ignored and adds nothing.
    manager.updateScanItemUrl(scans / "unknown.pdf", scans / "x.pdf");
    EXPECT_EQ(counts, 1);
}

TEST_F(ScannerItemsManagerTest, DayHeadersGroupTheRowsAndKeepTheirIdsAcrossLaunches) {
    const auto a = scan("a.pdf"), b = scan("b.pdf"), c = scan("c.pdf");
    // In UTC+1: a and b on the 16th (b at 23:30 local, 22:30 UTC), c on the 17th at 00:10 local.
    const double midnight17Local = 1797462000; // 2026-12-16 23:00 UTC
    writeList({entry(c, midnight17Local + 600, false, scans), entry(b, midnight17Local - 1800, true, scans),
               entry(a, noon16, false, scans)});

    const auto grouped = ScannerItemsManager(file).groupedListItems();
    // Three scans and two day headers, each header in front of the scans of its day.
    ASSERT_EQ(grouped.size(), 5u);
    EXPECT_EQ(grouped[0].type(), PimItemTypes::scannerDateHeader);
    // The header id is built from the start of the local day in seconds, not from the scans below
    // it. For c, at 00:10 on the 17th, that is midnight17Local.
    EXPECT_EQ(grouped[0].id(), trovix::stableUuid("scanheader:1797462000.0"));
    // For a header this field holds the number of scans of the day, and its date is that of the
    // newest one.
    EXPECT_EQ(grouped[0].totalPageCount(), 1);
    EXPECT_EQ(grouped[0].fileCreatedDate(), at(midnight17Local + 600));
    EXPECT_EQ(grouped[0].urlString(), "");
    EXPECT_EQ(grouped[0].rootFolderUrl(), fs::path("/"));
    EXPECT_EQ(grouped[1].urlString(), c.string());
    // One day earlier: 1797462000 - 86400 = 1797375600, the local midnight that starts the 16th.
    // In UTC days all three scans would share the 16th.
    EXPECT_EQ(grouped[2].id(), trovix::stableUuid("scanheader:1797375600.0"));
    EXPECT_EQ(grouped[2].totalPageCount(), 2);
    EXPECT_EQ(grouped[2].fileCreatedDate(), at(midnight17Local - 1800));
    EXPECT_EQ(rowPaths({grouped[3], grouped[4]}), (std::vector<std::string>{b.string(), a.string()}));

    // A new scan lands at the top under today's header, which counts it.
    ScannerItemsManager manager(file);
    // 01:00 local time on the 17th, later than c, so the new scan becomes the first row of that
    // day.
    setNow(midnight17Local + 3600);
    manager.addScanItem(scan("d.pdf"), scans);
    const auto after = manager.groupedListItems();
    ASSERT_EQ(after.size(), 6u);
    // The new scan raises the count of the header but must not change its id, or a list view would
    // take it for a different row.
    EXPECT_EQ(after[0].id(), grouped[0].id());
    EXPECT_EQ(after[0].totalPageCount(), 2);
    EXPECT_EQ(after[1].urlString(), (scans / "d.pdf").string());
    EXPECT_EQ(ScannerItemsManager(file).groupedListItems()[0].id(), grouped[0].id());
}

TEST(ScanItemsFile, ScansReadBackAsWrittenWhateverTheirPathsEndWith) {
    // Before, a trailing "/" stayed in a path of the earlier layout and one of
    // two stayed in the current one, so a scan changed its identity when the
    // file was written again and read back.
    for (const std::string& bytes :
         {std::string(R"([{"path":"/home/anna/Scans/a/","createdDate":1,"isRead":false}])"),
          std::string(
              R"([{"creationTimeInterval":1,"url":"file:///home/anna/Scans/a//",)"
              R"("rootFolderUrl":"file:///home/anna/Scans//","duplicateScanContent":[],"markedAsRead":false}])")}) {
        // Decoding works on the text alone; none of these paths has to exist.
        const auto decoded = trovix::mobile::decodeScanItems(bytes);
        ASSERT_TRUE(decoded) << bytes;
        ASSERT_EQ(decoded->scans.size(), 1u);
        // All trailing slashes go, one in the first text and two in the second. The first has no
        // root folder, so it is the folder that contains the scan.
        EXPECT_EQ(decoded->scans[0].url, "/home/anna/Scans/a") << bytes;
        EXPECT_EQ(decoded->scans[0].rootFolderUrl, "/home/anna/Scans") << bytes;
        // Encoding writes the current layout, so for the first text this also checks the change
        // from one layout to the other.
        const auto again = trovix::mobile::decodeScanItems(trovix::mobile::encodeScanItems(decoded->scans));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->scans, decoded->scans) << bytes;
    }
}

TEST(ScannerItemsRootFolder, TheFolderThatHoldsAScanIsFoundByWholeComponents) {
    // The folders are nested on purpose: /A/Scan/x.pdf lies in both /A and /A/Scan, and the deeper
    // one has to win.
    const std::vector<std::string> folders = {"/A", "/A/Scan", "/B"};
    struct Case {
        const char* scanPath;
        std::optional<fs::path> root;
    };
    // /A/Scans and /Bx merely start with the name of a folder and don't belong to it. A folder
    // doesn't hold itself either, so the path /A/Scan leads to /A.
    for (const Case& c : {Case{"/A/Scan/x.pdf", fs::path("/A/Scan")}, Case{"/A/Scans/x.pdf", fs::path("/A")},
                          Case{"/A/x.pdf", fs::path("/A")}, Case{"/Bx/y.pdf", std::nullopt},
                          Case{"/A/Scan", fs::path("/A")}, Case{"/C/x.pdf", std::nullopt}}) {
        SCOPED_TRACE(c.scanPath);
        EXPECT_EQ(trovix::mobile::rootFolderForScan(c.scanPath, folders), c.root);
    }
}

TEST_F(ScannerItemsManagerTest, RegistrationFromAnyThreadReachesTheSharedManager) {
    const auto a = scan("a.pdf");
    // Here the root folder is given; the call below has to look it up among the registered folders
    // and drops the scan when it finds none.
    trovix::mobile::registerExistingScanItem(a, scans);
    // No registered folder holds this one: nothing is added.
    trovix::mobile::registerExistingScanItem(scan("b.pdf"));
    // The registrations arrive through the main executor, so it must be drained before the file is
    // read.
    platform::drainMainExecutor();
    // A fresh manager on the default file shows that the shared one has really saved there.
    const ScannerItemsManager saved(file);
    ASSERT_EQ(saved.scannerItems().size(), 1u);
    EXPECT_EQ(saved.scannerItems()[0].url, a);
    EXPECT_EQ(saved.scannerItems()[0].rootFolderUrl, scans);
    EXPECT_FALSE(saved.scannerItems()[0].markedAsRead);
}

} // namespace
