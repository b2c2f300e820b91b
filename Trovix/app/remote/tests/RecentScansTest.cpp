// The recent-scans routes of the running application against a real
// scanItems.json in the test's data folder: the unread count, the list and
// marking a scan read, which the file keeps; scans registered while it runs.
#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "UlaTools/UrlHelpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::app::remote::testing;
using mobile::ScannerItemsManager;

// Runs the recent-scans routes against scan files and a list file that each test lays out itself.
// The list has to be on disk before the window opens, and requests then read it, mark entries and
// count the unread ones. Entries are found by an id computed from the file's path, which the tests
// work out with the same hash to build their targets. Where saving matters, a second manager
// opened on the same file shows what was written, apart from what the running application holds in
// memory.
class RecentScansTest : public RemoteFixture {
protected:
    void SetUp() override {
        fs::create_directories(scans);
        // An ofstream creates no directories, so without this the list would silently not be
        // written and the application would start with none.
        fs::create_directories(ScannerItemsManager::defaultFile().parent_path());
    }

    fs::path scan(const std::string& name) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before its path is handed out.
        std::ofstream(scans / name) << "%PDF-1.4";
        return scans / name;
    }
    /// Writes the list the application reads when its window opens, then opens it.
    void startWithList(const std::vector<nlohmann::json>& list) {
        std::ofstream(ScannerItemsManager::defaultFile()) << nlohmann::json(list).dump();
        openWindow();
    }
    // The creation time is in seconds since 1970, UTC: 1797416100 comes back as
    // 2026-12-16T10:15:00Z. Both locations are stored as file URLs, while the replies give plain
    // paths.
    nlohmann::json entry(const fs::path& file, double created, bool read) const {
        return {{"creationTimeInterval", created},
                {"url", ula::fileUrlString(file)},
                {"rootFolderUrl", ula::fileUrlString(scans)},
                {"duplicateScanContent", nlohmann::json::array()},
                {"markedAsRead", read}};
    }
    // The id is the path's hash in decimal, so it can be computed without asking the server.
    static std::string id(const fs::path& file) { return std::to_string(combinedHash(file, std::nullopt)); }

    // Only the path is set here; SetUp creates the folder.
    fs::path scans = home.scratch() / "Scans";
};

TEST_F(RecentScansTest, NoScansAnswerAnEmptyList) {
    openWindow();
    Reply reply = get("/api/v1/scans/recent");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"items":[],"total":0,"unread_count":0})");
    reply = get("/api/v1/scans/recent/unread-count");
    EXPECT_EQ(reply.body, R"({"unread_count":0})");
}

TEST_F(RecentScansTest, TheListShowsEveryScanNewestFirstWithItsReadState) {
    const auto note = scan("notiz");
    const auto invoice = scan("Rechnung.PDF");
    const auto gone = scans / "weg.pdf";
    // The oldest scan is written first, so the invoice leading the reply shows that the list is
    // sorted and not merely passed on. The names also cover the file type: "Rechnung.PDF" gives
    // "pdf" in lower case, "notiz" an empty string.
    startWithList({entry(note, 0.5, true), entry(invoice, 1797416100, false), entry(gone, 1797400000, false)});

    const Reply reply = get("/api/v1/scans/recent");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The scan whose file is gone was dropped when the list was read; the
    // date of the note lies within the first second after 1970 and is left out.
    EXPECT_EQ(reply.body, R"({"items":[{"id":")" + id(invoice) + R"(","file_name":"Rechnung.PDF","file_path":")" +
                              invoice.string() +
                              R"(","file_type":"pdf","created_at":"2026-12-16T10:15:00Z","is_read":false},)"
                              R"({"id":")" + id(note) + R"(","file_name":"notiz","file_path":")" + note.string() +
                              R"(","file_type":"","is_read":true}],)"
                              R"("total":2,"unread_count":1})");
    // The dropped scan was unread as well, yet it does not count: two unread entries were written
    // and one is left.
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").body, R"({"unread_count":1})");
}

TEST_F(RecentScansTest, AScanRegisteredFromAnotherThreadIsListedUnread) {
    const auto arrived = scan("Vom Telefon.pdf");
    openWindow();
    // The file is already in the folder, so the zero shows that lying there is not enough to be
    // listed.
    ASSERT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 0);
    // The registration is queued on the main thread before the request's own hop.
    mobile::registerExistingScanItem(arrived, scans);

    // No separate wait is needed, because get() runs the event loop until its answer arrives and
    // the queued registration is handled there.
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
    const Reply reply = get("/api/v1/scans/recent");
    EXPECT_EQ(reply.json["items"][0]["file_path"], arrived.string());
    EXPECT_EQ(reply.json["items"][0]["is_read"], false);
}

TEST_F(RecentScansTest, MarkingReadIsKeptInTheFile) {
    const auto first = scan("a.pdf");
    const auto second = scan("b.pdf");
    // The second scan is the newer one, 20 against 10, so it is the entry at index 0 below.
    startWithList({entry(first, 10, false), entry(second, 20, false)});

    // A leading "+" is allowed.
    Reply reply = post("/api/v1/scans/recent/+" + id(second) + "/read", "");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"message":"Marked as read"})");
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
    EXPECT_EQ(get("/api/v1/scans/recent").json["items"][0]["is_read"], true);
    // This manager reads the file anew, so the mark must have reached the disk by the time the
    // request is answered. Only the first scan may still be unread.
    EXPECT_EQ(ScannerItemsManager(ScannerItemsManager::defaultFile()).unreadUrlStrings(),
              (std::set<std::string>{first.string()}));

    // Read already: the same answer, nothing changes.
    reply = post("/api/v1/scans/recent/" + id(second) + "/read", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
}

TEST_F(RecentScansTest, ABadOrUnknownIdChangesNothing) {
    const auto only = scan("a.pdf");
    startWithList({entry(only, 10, false)});
    // Each of these fails as a number: 4294967296 is one more than 32 bits hold, "-0" has a minus
    // sign although its value would fit, "+" has no digits, and "12a" and "1.5" do not end after
    // the digits.
    for (const std::string bad : {"abc", "4294967296", "-0", "12a", "+", "1.5"}) {
        SCOPED_TRACE(bad);
        const Reply reply = post("/api/v1/scans/recent/" + bad + "/read", "");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "bad_request"}, {"message", "Invalid scan ID"}}));
    }
    // One more than the only scan's id is well formed but belongs to no entry, hence 404 and not
    // 400. If the hash were 4294967295 the sum would wrap to 0, still a valid and different id.
    const std::uint32_t other = combinedHash(only, std::nullopt) + 1;
    const Reply reply = post("/api/v1/scans/recent/" + std::to_string(other) + "/read", "");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "not_found"}, {"message", "Scan not found"}}));
    // The count is taken after all the refused requests, so a single one that had marked the scan
    // would show here.
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
}

TEST_F(RecentScansTest, AChangeAfterTheDataFolderWentIsSavedAfresh) {
    const auto only = scan("a.pdf");
    startWithList({entry(only, 10, false)});
    ASSERT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1); // the list is read
    fs::remove_all(ScannerItemsManager::defaultFile().parent_path());             // and its folder is gone

    // The list was loaded before the folder went, so the scan is still found by its id, and saving
    // has to manage without the directory it was read from.
    const Reply reply = post("/api/v1/scans/recent/" + id(only) + "/read", "");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(get("/api/v1/scans/recent").json["items"][0]["is_read"], true);
    EXPECT_TRUE(ScannerItemsManager(ScannerItemsManager::defaultFile()).unreadUrlStrings().empty());
}

} // namespace
