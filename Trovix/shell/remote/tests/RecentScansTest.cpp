// The recent-scans routes of the running application against a real
// scanItems.json in the test's data folder: the unread count, the list and
// marking a scan read, which the file keeps.
#include "Trovix/shell/remote/tests/RemoteFixture.hpp"

#include "Trovix/mobile/ScannerItemsManager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::shell::remote::testing;
using mobile::ScannerItemsManager;

// Each test writes scan files and the list that names them, then asks the routes through the
// fixture's get and post. The expected ids are worked out from the paths, so a test can address a
// scan without reading the list first.
class RecentScansTest : public RemoteFixture {
protected:
    // Both folders must exist before a test writes into them: an ofstream creates no missing
    // parent folder, and its failure to open would go unnoticed here.
    void SetUp() override {
        fs::create_directories(scans);
        fs::create_directories(ScannerItemsManager::defaultFile().parent_path());
        openWindow();
    }

    // The returned path is used both for the list entry and for the id. The two must come from the
    // same path, since the id is a hash of it.
    fs::path scan(const std::string& name) {
        std::ofstream(scans / name) << "%PDF-1.4";
        return scans / name;
    }
    // Replaces the whole list. The temporary stream is closed at the end of the statement, so the
    // text is in the file before the next request is sent.
    void writeList(const nlohmann::json& list) { std::ofstream(ScannerItemsManager::defaultFile()) << list.dump(); }
    static std::string id(const fs::path& file) { return std::to_string(combinedHash(file, std::nullopt)); }

    // Set from `home`, which belongs to the base class and is therefore constructed before this
    // member.
    fs::path scans = home.scratch() / "Scans";
};

// writeList() is not called here, so this covers the list file that doesn't exist yet: it answers
// like an empty list, with status 200.
TEST_F(RecentScansTest, NoScansAnswerAnEmptyList) {
    Reply reply = get("/api/v1/scans/recent");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"items":[],"total":0,"unread_count":0})");
    reply = get("/api/v1/scans/recent/unread-count");
    EXPECT_EQ(reply.body, R"({"unread_count":0})");
}

// The three entries differ in one respect each: an extension in capitals that is answered as
// "pdf", a name without extension that gives an empty file_type, and a path at which no file was
// created.
TEST_F(RecentScansTest, TheListShowsEveryScanInOrderWithItsReadState) {
    const auto invoice = scan("Rechnung.PDF");
    const auto note = scan("notiz");
    const auto gone = scans / "weg.pdf";
    writeList({{{"path", invoice.string()}, {"createdDate", 1797416100}, {"isRead", false}},
               {{"path", note.string()}, {"createdDate", 0.5}, {"isRead", true}},
               {{"path", gone.string()}, {"createdDate", 1797400000}, {"isRead", false}}});

    const Reply reply = get("/api/v1/scans/recent");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The scan whose file is gone is unread but not counted; the date of the
    // second lies within the first second after 1970 and is left out.
    EXPECT_EQ(reply.body, R"({"items":[{"id":")" + id(invoice) + R"(","file_name":"Rechnung.PDF","file_path":")" +
                              invoice.string() +
                              R"(","file_type":"pdf","created_at":"2026-12-16T10:15:00Z","is_read":false},)"
                              R"({"id":")" + id(note) + R"(","file_name":"notiz","file_path":")" + note.string() +
                              R"(","file_type":"","is_read":true},)"
                              R"({"id":")" + id(gone) + R"(","file_name":"weg.pdf","file_path":")" + gone.string() +
                              R"(","file_type":"pdf","created_at":"2026-12-16T05:46:40Z","is_read":false}],)"
                              R"("total":3,"unread_count":1})");
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").body, R"({"unread_count":1})");
}

TEST_F(RecentScansTest, MarkingReadIsKeptInTheFile) {
    const auto first = scan("a.pdf");
    const auto second = scan("b.pdf");
    writeList({{{"path", first.string()}, {"createdDate", 10}, {"isRead", false}},
               {{"path", second.string()}, {"createdDate", 20}, {"isRead", false}}});

    // A leading "+" is allowed.
    Reply reply = post("/api/v1/scans/recent/+" + id(second) + "/read", "");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"message":"Marked as read"})");
    // Two scans were unread and one was marked, so one is left.
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
    EXPECT_EQ(get("/api/v1/scans/recent").json["items"][1]["is_read"], true);
    // A second manager reads the file afresh, which shows that the change was saved and is not
    // just held in the running application's memory.
    EXPECT_EQ(ScannerItemsManager(ScannerItemsManager::defaultFile()).unreadUrlStrings(),
              (std::set<std::string>{first.string()}));

    // Read already: the same answer, nothing changes.
    reply = post("/api/v1/scans/recent/" + id(second) + "/read", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
}

TEST_F(RecentScansTest, ABadOrUnknownIdChangesNothing) {
    const auto only = scan("a.pdf");
    writeList({{{"path", only.string()}, {"createdDate", 10}, {"isRead", false}}});
    // Each value breaks the id in its own way: no digits, 2^32 and so one more than 32 bits hold,
    // a minus sign, a trailing letter, a plus sign alone, a fraction. They get 400, while a
    // well-formed id that matches no scan gets 404.
    for (const std::string bad : {"abc", "4294967296", "-0", "12a", "+", "1.5"}) {
        SCOPED_TRACE(bad);
        const Reply reply = post("/api/v1/scans/recent/" + bad + "/read", "");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "bad_request"}, {"message", "Invalid scan ID"}}));
    }
    // One more than the only scan's id is still a valid 32-bit number (the largest wraps to 0) and
    // can't be equal to it.
    const std::uint32_t other = combinedHash(only, std::nullopt) + 1;
    const Reply reply = post("/api/v1/scans/recent/" + std::to_string(other) + "/read", "");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "not_found"}, {"message", "Scan not found"}}));
    EXPECT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1);
}

TEST_F(RecentScansTest, AChangeThatCantBeSavedIsAnErrorAndTheScanStaysUnread) {
    const auto only = scan("a.pdf");
    writeList({{{"path", only.string()}, {"createdDate", 10}, {"isRead", false}}});
    // This request has to come before the removal: the last expectation needs the scan to be
    // listed still, although the file that named it is gone by then.
    ASSERT_EQ(get("/api/v1/scans/recent/unread-count").json["unread_count"], 1); // the list is read
    fs::remove_all(ScannerItemsManager::defaultFile().parent_path());             // and its folder is gone

    const Reply reply = post("/api/v1/scans/recent/" + id(only) + "/read", "");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json["error"]["code"], "internal_error");
    // The mark must not stay in memory when saving failed; otherwise the list would show the scan
    // as read here.
    EXPECT_EQ(get("/api/v1/scans/recent").json["items"][0]["is_read"], false);
}

} // namespace
