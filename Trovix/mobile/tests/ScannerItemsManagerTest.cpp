// The recent scans against a real scanItems.json in a fresh data folder:
// reading the list, the unread state, marking read with its save and
// notification, and damaged, unreadable and unwritable files.
#include "Trovix/mobile/ScannerItemsManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using trovix::mobile::ScanItemsError;
using trovix::mobile::ScannerItemsManager;

class ScannerItemsManagerTest : public ::testing::Test {
protected:
    ScannerItemsManagerTest() {
        fs::create_directories(scans);
        fs::create_directories(file.parent_path());
    }

    fs::path scan(const std::string& name) {
        std::ofstream(scans / name) << "%PDF-1.4";
        return scans / name;
    }
    void writeList(const nlohmann::json& list) { std::ofstream(file) << list.dump(); }
    std::string fileText() const {
        std::string text;
        EXPECT_TRUE(platform::readWholeFile(file, text));
        return text;
    }

    testsupport::TempHome home;
    fs::path scans = home.scratch() / "Scans";
    fs::path file = ScannerItemsManager::defaultFile();
};

TEST_F(ScannerItemsManagerTest, ListsTheScansOfTheFileInItsOrder) {
    const auto newer = scan("Scan 2.PDF");
    const auto older = scan("Scan 1.pdf");
    const std::string decomposed = (scans / "Quittung Mu\xCC\x88ller.pdf").string(); // u + combining diaeresis
    writeList({{{"path", newer.string()}, {"createdDate", 1797416100}, {"isRead", false}},
               {{"path", older.string()}, {"createdDate", 1797400000.5}, {"isRead", true}},
               {{"path", decomposed}, {"createdDate", 0}, {"isRead", false}, {"pages", 2}}});

    const ScannerItemsManager manager(file);
    const auto items = manager.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].urlString(), newer.string());
    EXPECT_EQ(items[0].fileName(), "Scan 2.PDF");
    EXPECT_EQ(items[0].type(), trovix::PimItemTypes::sidebarScannerItem);
    EXPECT_EQ(items[0].fileCreatedDate(), trovix::WallTime(std::chrono::seconds(1797416100)));
    // The document identity of the file as it is on disk.
    EXPECT_EQ(items[0].combinedHash(), trovix::combinedHash(newer, std::nullopt));
    EXPECT_EQ(items[1].fileCreatedDate(), trovix::WallTime(std::chrono::milliseconds(1797400000500)));
    const std::string composed = (scans / "Quittung M\xC3\xBCller.pdf").string();
    EXPECT_EQ(items[2].urlString(), composed);

    EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{newer.string(), composed}));
    // The composed scan's file was never there: it is missing, so it is not counted.
    EXPECT_EQ(manager.unreadCount(), 1);
}

TEST_F(ScannerItemsManagerTest, AMissingFileIsAnEmptyList) {
    ScannerItemsManager manager(file);
    EXPECT_TRUE(manager.items().empty());
    EXPECT_EQ(manager.unreadCount(), 0);
    manager.markAsRead("/nowhere.pdf");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ScannerItemsManagerTest, MarkingReadSavesAndNotifiesOnlyAnUnreadScan) {
    const auto first = scan("a.pdf");
    const auto second = scan("b.pdf");
    writeList({{{"path", first.string()}, {"createdDate", 10}, {"isRead", false}},
               {{"path", second.string()}, {"createdDate", 20}, {"isRead", false}}});
    ScannerItemsManager manager(file);
    std::vector<std::int64_t> counts;
    manager.setUnreadCountChanged([&](std::int64_t count) { counts.push_back(count); });

    manager.markAsRead(second.string());
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(manager.unreadUrlStrings(), (std::set<std::string>{first.string()}));
    // Saved: a manager made afresh reads the change.
    EXPECT_EQ(ScannerItemsManager(file).unreadUrlStrings(), (std::set<std::string>{first.string()}));

    const std::string saved = fileText();
    manager.markAsRead(second.string()); // read already
    manager.markAsRead("/elsewhere/b.pdf");
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(fileText(), saved);
}

TEST_F(ScannerItemsManagerTest, APathInAnotherUnicodeFormFindsItsScan) {
    const auto composed = scan("M\xC3\xBCller.pdf");
    writeList({{{"path", composed.string()}, {"createdDate", 10}, {"isRead", false}}});
    ScannerItemsManager manager(file);
    manager.markAsRead((scans / "Mu\xCC\x88ller.pdf").string());
    EXPECT_TRUE(manager.unreadUrlStrings().empty());
    EXPECT_EQ(manager.unreadCount(), 0);
}

TEST_F(ScannerItemsManagerTest, ADamagedFileIsKeptAsideAndTheListStartsEmpty) {
    const std::vector<std::string> damaged = {
        "not json",
        R"({"path": "/a.pdf", "createdDate": 1, "isRead": false})",
        R"([{"path": "/a.pdf", "createdDate": 1}])",
        R"([{"path": "/a.pdf", "createdDate": "yesterday", "isRead": false}])",
        R"([{"path": 7, "createdDate": 1, "isRead": false}])",
        R"([{"path": "/a.pdf", "createdDate": 1e300, "isRead": false}])",
        R"(["/a.pdf"])",
    };
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(damaged[i]);
        std::ofstream(file, std::ios::trunc) << damaged[i];
        const ScannerItemsManager manager(file);
        EXPECT_TRUE(manager.items().empty());
        EXPECT_FALSE(fs::exists(file));
        // Every damaged file is kept, none replaces an earlier one.
        const auto kept = testsupport::damagedCopies(file);
        ASSERT_EQ(kept.size(), i + 1);
        EXPECT_EQ(testsupport::fileBytes(kept.back()), damaged[i]);
    }
}

TEST_F(ScannerItemsManagerTest, AFileThatCantBeReadIsNeverWrittenOver) {
    const auto first = scan("a.pdf");
    writeList({{{"path", first.string()}, {"createdDate", 10}, {"isRead", false}}});
    const std::string before = fileText();
    testsupport::runUnprivileged([&] {
        fs::permissions(file, fs::perms::none);
        const ScannerItemsManager unreadable(file);
        EXPECT_TRUE(unreadable.items().empty());
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(testsupport::damagedCopies(file).empty());

        // Read, but the folder no longer takes the new file: the scan stays unread.
        ScannerItemsManager manager(file);
        bool notified = false;
        manager.setUnreadCountChanged([&](std::int64_t) { notified = true; });
        fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(manager.markAsRead(first.string()), ScanItemsError);
        fs::permissions(file.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(manager.unreadCount(), 1);
        EXPECT_FALSE(notified);
    });
    EXPECT_EQ(fileText(), before);
}

} // namespace
