// The mail routes that read, on the real server over a real mail index: the
// parameter rules as tables, the shapes of the records (present, absent,
// null keys; a row id above 2^53), listings and search, one mail's detail
// and body with its quoted history and links, the diagnostics over the Mail
// folder (paths kept inside it), the attachment report and the metadata.
#include "MailApiFixture.hpp"

#include "TestSupport/FolderSwap.hpp"
#include "TestSupport/SpinWait.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cctype>
#include <functional>
#include <set>

namespace trovix::api {
namespace {

namespace fs = std::filesystem;
using MailJson = nlohmann::ordered_json;
using testing::MailApiTest;

/// `text` percent-encoded for a query value.
std::string queryText(const std::string& text) {
    std::string encoded;
    // Bytes are taken as unsigned: std::isalnum is undefined for negative values, and a negative
    // char shifted right would index in front of the hex table.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            // The high half of the byte comes first: '@' is 0x40 and gives "%40", and the two
            // UTF-8 bytes of 'ü' give "%C3%BC". A blank becomes "%20" and not '+', because the
            // routes keep a '+' as it stands.
            encoded += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return encoded;
}

// Tests talk to the server over HTTP and reach the same index file directly through MailFtsSqlite
// or SQL, to look up stored ids or to prepare rows the routes can't create.
class MailReadEndpointsTest : public MailApiTest {
protected:
    // The size of the whole index, which the list route reports next to the count of the current
    // page.
    std::int64_t total() { return getJson("/api/v1/mail/list")["total"]; }

    /// The id under which the index keeps the mail of an Envelope Index rowid.
    static std::string storedId(std::int64_t rowid) {
        const auto ledger = mail::MailFtsSqlite().loadAllMeta();
        // A ledger that can't be read is replaced by an empty map, so it ends in the failure below
        // like an unknown rowid.
        for (const auto& [id, row] : ledger.value_or(std::map<std::string, mail::MailMetaRecord>{}))
            if (row.envelopeRowid == rowid) return id;
        // Marks the test as failed but lets it go on with an empty id, since a function that
        // returns a value can't use a fatal assertion.
        ADD_FAILURE() << "no mail of rowid " << rowid;
        return {};
    }
    /// The query text that names that mail.
    static std::string idQuery(std::int64_t rowid) { return queryText(storedId(rowid)); }

    /// Adds a mail to the test's index.
    static void addMail(mail::MailFtsSqlite::UpsertItem item) {
        mail::MailFtsSqlite fts;
        // The store answers with one flag per item, so a single true means this mail was stored.
        // The assertion leaves only this helper; the calling test carries on after a failure.
        ASSERT_EQ(fts.upsertBatch({std::move(item)}), std::vector<bool>{true});
    }
};

TEST_F(MailReadEndpointsTest, parametersAreReadStrictlyFlagsOnlyByTrueAndLimitsClampedSilently) {
    const auto all = total();
    // The rows that expect the default of 20 need more mails than that; with fewer, a default and
    // no limit at all would look alike.
    ASSERT_GT(all, 20);
    struct Case {
        std::string target;
        int status;
        std::function<void(const MailJson&)> check;
    };
    // The three helpers return a check for one row. Each captures its values by copy, because the
    // check runs long after the helper's arguments are gone.
    const auto count = [](std::int64_t expected) {
        return [expected](const MailJson& body) { EXPECT_EQ(body["count"], expected); };
    };
    const auto error = [](const std::string& message) {
        return [message](const MailJson& body) { EXPECT_EQ(body["error"]["message"], message); };
    };
    const auto field = [](const std::string& key, MailJson expected) {
        return [key, expected](const MailJson& body) { EXPECT_EQ(body[key], expected); };
    };
    const auto m1 = "/api/v1/mail/body?external_id=" + idQuery(1);
    // Only the list route refuses a limit that is no integer. Recent falls back to 20 for the same
    // text, and both pull an integer out of range to the nearest allowed value, so 0 gives one
    // mail.
    const std::string limitMessage = "'limit' must be an integer between 1 and 500";
    const std::string rowidMessage = "Missing or invalid rowid";
    // Some rows fix finer points. "%2B3" is "+3" and reads as 3; of two limits the last one
    // counts; "Limit" is another name and is ignored. A bad `after` is reported before a bad
    // `limit`. " a\n" is trimmed to one character and is too short, and 99999999999999999999
    // exceeds a 64-bit integer. max_chars refuses 0 and -5 but ignores "abc" and an empty value.
    // Flags take the exact text "true", so "TRUE", "1" and "yes" leave them off.
    const Case cases[] = {
        {"/api/v1/mail/recent?limit=0", 200, count(1)},
        {"/api/v1/mail/recent?limit=1000", 200, count(all)},
        {"/api/v1/mail/recent?limit=abc", 200, count(20)},
        {"/api/v1/mail/recent?limit=", 200, count(20)},
        {"/api/v1/mail/recent?limit=%2B3", 200, count(3)},
        {"/api/v1/mail/recent?limit=3&limit=2", 200, count(2)},
        {"/api/v1/mail/recent?Limit=2", 200, count(20)},
        {"/api/v1/mail/inbox?limit=0", 200, count(1)},
        {"/api/v1/mail/list?limit=abc", 400, error(limitMessage)},
        {"/api/v1/mail/list?limit=", 400, error(limitMessage)},
        {"/api/v1/mail/list?limit=1.5", 400, error(limitMessage)},
        {"/api/v1/mail/list?after=", 400, error("'after' must be an integer docid")},
        {"/api/v1/mail/list?after=x&limit=abc", 400, error("'after' must be an integer docid")},
        {"/api/v1/mail/list?limit=0", 200, count(1)},
        {"/api/v1/mail/list?limit=9999", 200, count(all)},
        {"/api/v1/mail/list?after=-5&limit=1", 200, field("next_after", getJson("/api/v1/mail/list?limit=1")["next_after"])},
        {"/api/v1/mail/search?q=%20a%0A", 400, error("Query 'q' must be at least 2 characters")},
        {"/api/v1/mail/search", 400, error("Query 'q' must be at least 2 characters")},
        {"/api/v1/mail/search?q=ab", 200, field("query", "ab")},
        {"/api/v1/mail/search?q=a+b", 200, field("query", "a+b")},
        {"/api/v1/mail/search?q=%20Rechnung%20M%C3%A4rz%0A", 200, field("query", "Rechnung M\xC3\xA4rz")},
        {"/api/v1/mail/search?q=Rechnung&inbox_only=TRUE", 200, field("inbox_only", false)},
        {"/api/v1/mail/search?q=Rechnung&inbox_only=1", 200, field("inbox_only", false)},
        {"/api/v1/mail/search?q=Rechnung&inbox_only=yes", 200, field("inbox_only", false)},
        {"/api/v1/mail/search?q=Rechnung&inbox_only=true", 200, field("inbox_only", true)},
        {"/api/v1/mail/search?q=Rechnung&limit=0", 200, count(1)},
        {"/api/v1/mail/peek", 400, error(rowidMessage)},
        {"/api/v1/mail/peek?rowid=", 400, error(rowidMessage)},
        {"/api/v1/mail/peek?rowid=12a", 400, error(rowidMessage)},
        {"/api/v1/mail/peek?rowid=1.5", 400, error(rowidMessage)},
        {"/api/v1/mail/peek?rowid=%2B7", 200, field("rowid", 7)},
        {"/api/v1/mail/peek?rowid=99999999999999999999", 400, error(rowidMessage)},
        {"/api/v1/mail/find-emlx?rowid=%207", 400, error(rowidMessage)},
        {"/api/v1/mail/debug-extract?rowid=-", 400, error(rowidMessage)},
        {"/api/v1/mail/find-rowid?subject_like=", 400, error("Missing subject_like")},
        {"/api/v1/mail/detail?external_id=", 400, error("Missing external_id")},
        {"/api/v1/mail/body", 400, error("Missing external_id")},
        {m1 + "&max_chars=0", 400,
         error("max_chars must be greater than 0")},
        {m1 + "&max_chars=-5", 400,
         error("max_chars must be greater than 0")},
        {m1 + "&max_chars=abc", 200, field("truncated", false)},
        {m1 + "&max_chars=", 200, field("truncated", false)},
        {m1 + "&max_chars=5", 200, field("truncated", true)},
        {m1 + "&include_quoted=TRUE", 200, field("include_quoted", false)},
        {"/api/v1/mail/attachments", 400, error("missing message_id")},
        {"/api/v1/mail/attachments?message_id=", 400, error("missing message_id")},
    };
    for (const auto& c : cases) {
        const auto response = get(c.target);
        EXPECT_EQ(response.status, c.status) << c.target << ": " << response.body;
        // Runs also after a wrong status, so a failing row shows both the status and the member
        // that differs.
        c.check(MailJson::parse(response.body));
    }
}

TEST_F(MailReadEndpointsTest, eachPathAnswersItsMethodsAndNoOther) {
    // A method a path doesn't serve is answered 405 with the path's methods,
    // as OPTIONS and HEAD are.
    const std::tuple<const char*, const char*, int, const char*> cases[] = {
        {"POST", "/api/v1/mail/attachments", 400, ""}, // the upload, without its file name
        {"PUT", "/api/v1/mail/attachments", 405, "GET, POST"},
        {"OPTIONS", "/api/v1/mail/attachments", 405, "GET, POST"},
        {"HEAD", "/api/v1/mail/status", 405, "GET"},
        {"GET", "/api/v1/mail/setup", 405, "POST"},
        {"GET", "/api/v1/mail/nothing", 404, ""},
        {"OPTIONS", "/api/v1/mail/cloud-jobs/tick", 405, "POST"},
        {"POST", "/api/v1/mail/draft", 400, ""}, // an empty request: no recipient
        {"OPTIONS", "/api/v1/mail/draft", 405, "POST"},
    };
    // An empty `allow` means that the answer must not carry that header: the 400 rows reached
    // their route and failed on its input, and the 404 row has no path at all.
    for (const auto& [method, path, status, allow] : cases) {
        // The request is written out by hand because the table also needs PUT, OPTIONS and HEAD.
        // Each one carries the same two-byte body, which matches its Content-Length.
        const auto response = api.exchange(api.request(method, path, "Content-Length: 2\r\n", "{}"));
        EXPECT_EQ(response.status, status) << method << " " << path;
        EXPECT_EQ(response.header("allow"), allow) << method << " " << path;
    }
    EXPECT_EQ(errorMessage(post("/api/v1/mail/status", "{}"), 405), "Method not allowed");
}

TEST_F(MailReadEndpointsTest, recordsLeaveAbsentMembersOutAndOnlyListRowsWriteNull) {
    // Only the id and the text are given; subject, sender, mailbox and both dates stay empty, so
    // each of them must be either null or left out below.
    addMail({"<bare@example.de>", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "nackt"});
    SQLite::Database db((mail::mailIndexDirectory() / mail::mailFtsFileName).string(), SQLite::OPEN_READWRITE);
    // 9007199254740993 is 2^53 + 1, the first integer a double can't hold; passed through one it
    // would come back as 9007199254740992. The store assigns docids itself, so the row is changed
    // by SQL.
    db.exec("UPDATE mailFtsVirtualTable SET docid = 9007199254740993 WHERE externalId = '<bare@example.de>'");

    // `after` is exclusive: 2^53 lies just below the changed docid, so the page holds this single
    // row.
    const auto list = getJson("/api/v1/mail/list?after=9007199254740992");
    EXPECT_EQ(keysOf(list), (std::vector<std::string>{"count", "items", "next_after", "has_more", "total"}));
    ASSERT_EQ(list["count"], 1);
    // The comparison as text fixes the order of the keys as well, and shows that a list row writes
    // null for each empty member.
    EXPECT_EQ(list["items"][0].dump(), R"({"docid":9007199254740993,"external_id":"<bare@example.de>","subject":null,)"
                                       R"("sender":null,"mailbox":null,"date_sent":null,"date_received":null})");
    // Looks at the raw answer, so the digits are checked as the server wrote them, without a JSON
    // parser in between.
    EXPECT_NE(get("/api/v1/mail/list?after=9007199254740992").body.find("\"next_after\":9007199254740993"),
              std::string::npos);

    const auto recent = getJson("/api/v1/mail/recent?limit=200");
    const auto bare = std::find_if(recent["items"].begin(), recent["items"].end(),
                                   [](const MailJson& item) { return item["external_id"] == "<bare@example.de>"; });
    ASSERT_NE(bare, recent["items"].end());
    // The same mail in the recent answer: the empty members are missing altogether instead of
    // being null.
    EXPECT_EQ(bare->dump(), R"({"external_id":"<bare@example.de>","snippet_preview":"nackt"})");

    const auto found = getJson("/api/v1/mail/search?q=nackt");
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(keysOf(found), (std::vector<std::string>{"query", "inbox_only", "count", "items", "duration_ms"}));
    // A search hit follows the recent answer and not the list: what the mail doesn't have is left
    // out, here the subject, sender, mailbox and both dates.
    EXPECT_EQ(keysOf(found["items"][0]), (std::vector<std::string>{"external_id", "snippet", "source_type"}));
    EXPECT_EQ(found["items"][0]["source_type"], "apple_mail");

    const auto hits = getJson("/api/v1/mail/search?q=Rechnung%20M%C3%A4rz")["items"];
    // The search may find several mails, so the hit is picked by its stored id and not by its
    // rank.
    const auto m1 = *std::find_if(hits.begin(), hits.end(),
                                  [](const MailJson& item) { return item["external_id"] == storedId(1); });
    // The full record for comparison with the bare one: the same order of keys, with the optional
    // members in their places.
    EXPECT_EQ(keysOf(m1), (std::vector<std::string>{"external_id", "subject", "sender", "mailbox", "snippet",
                                                     "date_sent", "date_received", "source_type"}));
    EXPECT_EQ(m1["date_received"], "2023-03-08T20:28:20Z");
}

TEST_F(MailReadEndpointsTest, aListWalksTheWholeIndexPageByPage) {
    const auto all = total();
    std::set<std::string> seen;
    std::int64_t after = 0;
    // Stops after 100 pages of 7, so an answer that keeps saying has_more fails the count below
    // instead of looping for ever.
    for (int page = 0; page < 100; ++page) {
        const auto body = getJson("/api/v1/mail/list?limit=7&after=" + std::to_string(after));
        // Collects ids in a set: a mail served twice counts once, so the final comparison fails if
        // the pages skip one.
        for (const auto& item : body["items"]) seen.insert(item["external_id"].get<std::string>());
        EXPECT_EQ(body["total"], all);
        if (!body["has_more"]) break;
        // The cursor is taken from the answer and not computed, as a client would do it.
        after = body["next_after"];
    }
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), all);
    // Exactly a page left: no more; one row more: more.
    const auto last = getJson("/api/v1/mail/list?limit=9999")["items"];
    // The docid of the third row from the end, so exactly two rows come after it. With limit=2
    // they fill the page and nothing is left; with limit=1 one remains.
    const std::int64_t beforeLastTwo = last[last.size() - 3]["docid"];
    EXPECT_EQ(getJson("/api/v1/mail/list?limit=2&after=" + std::to_string(beforeLastTwo))["has_more"], false);
    EXPECT_EQ(getJson("/api/v1/mail/list?limit=1&after=" + std::to_string(beforeLastTwo))["has_more"], true);
    const auto end = getJson("/api/v1/mail/list?after=" + std::to_string(last.back()["docid"].get<std::int64_t>()));
    EXPECT_EQ(end["count"], 0);
    // Past the end the answer repeats the cursor it was given, so a client can ask again from the
    // same place once mails were added.
    EXPECT_EQ(end["next_after"], last.back()["docid"]);
}

// Recent walks the stored rows' date index where the file has one and sorts
// every row where it has none (an older file): both give the same mails in the
// same order, newest first, the earlier indexed first among equal dates (also
// where the limit cuts through them) and a mail without a date (stored 0, or
// NULL in an older file) after every dated one.
TEST_F(MailReadEndpointsTest, recentAnswersTheSameWithAndWithoutTheDateIndex) {
    const platform::WallTime tie(std::chrono::seconds(4'000'000'000)); // newer than every fixture mail
    // Added in the order c, a, b, so that sorting by id would give another result than the order
    // of indexing that is expected.
    for (const auto* id : {"<tie-c@x.de>", "<tie-a@x.de>", "<tie-b@x.de>"})
        addMail({id, "Gleichzeitig", "Anna", "imap://anna@x.de/INBOX", std::nullopt, tie, "gleich"});
    // All three are added without a date; the last one is then set to NULL by SQL, because the
    // store writes 0 for a missing date.
    for (const auto* id : {"<none-b@x.de>", "<none-a@x.de>", "<null@x.de>"})
        addMail({id, "Ohne Datum", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "ohne"});
    const auto file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE mailFtsVirtualTable SET dateReceived = NULL WHERE externalId = '<null@x.de>'");
    }
    const auto all = total();
    // The largest limit below is the whole index, and it must fit into one answer for the
    // comparison to cover each mail.
    ASSERT_LE(all, 200);
    const auto ids = [](const MailJson& body) {
        std::vector<std::string> found;
        for (const auto& item : body["items"]) found.push_back(item["external_id"]);
        return found;
    };
    // 1 and 2 cut through the three equal dates, 3 ends right behind them, and 4 takes one mail
    // more. all - 2 cuts through the mails without a date.
    const std::vector<std::int64_t> limits{1, 2, 3, 4, all - 2, all};
    std::vector<std::string> indexed;
    // Keeps the answers as raw text, so the second round compares every byte and not only the ids.
    for (const auto limit : limits) indexed.push_back(get("/api/v1/mail/recent?limit=" + std::to_string(limit)).body);

    const auto whole = MailJson::parse(indexed.back());
    const auto& items = whole["items"];
    const auto newest = ids(whole);
    ASSERT_EQ(static_cast<std::int64_t>(newest.size()), all);
    EXPECT_EQ(std::vector(newest.begin(), newest.begin() + 3),
              (std::vector<std::string>{"<tie-c@x.de>", "<tie-a@x.de>", "<tie-b@x.de>"}));
    EXPECT_EQ(newest.back(), "<null@x.de>");
    const auto undated = std::find(newest.begin(), newest.end(), "<none-b@x.de>");
    ASSERT_LT(undated + 1, newest.end());
    EXPECT_EQ(undated[1], "<none-a@x.de>");
    // From the first of these undated mails to the end no record may have a date, so a dated mail
    // that slipped behind them is found.
    for (auto i = undated - newest.begin(); i < all; ++i) EXPECT_FALSE(items[i].contains("date_received")) << i;
    // With limit 2 the cut falls inside the group of equal dates and must keep its first two, not
    // any two of the three.
    EXPECT_EQ(ids(MailJson::parse(indexed[1])), (std::vector<std::string>{"<tie-c@x.de>", "<tie-a@x.de>"}));

    {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        // Without the index the route has to sort all rows itself. The block closes the connection
        // before the next request reads the file.
        db.exec("DROP INDEX idx_content_dateReceived");
    }
    for (std::size_t i = 0; i < limits.size(); ++i)
        EXPECT_EQ(get("/api/v1/mail/recent?limit=" + std::to_string(limits[i])).body, indexed[i])
            << "limit " << limits[i];
}

// A stored date the clock can't hold (a damaged or foreign row) is no date;
// before, its nanoseconds overflowed into some other date.
TEST_F(MailReadEndpointsTest, aStoredDateTheClockCantHoldIsNoDate) {
    const platform::WallTime newest(std::chrono::seconds(4'000'000'000));
    // Stored with a date newer than the fixture's, so the row has regular values before SQL
    // damages them.
    addMail({"<far@x.de>", "Fern", "Anna", "imap://anna@x.de/INBOX", std::nullopt, newest, "fern"});
    {
        SQLite::Database db((mail::mailIndexDirectory() / mail::mailFtsFileName).string(), SQLite::OPEN_READWRITE);
        // 1e11 seconds are 1e20 nanoseconds, while a signed 64-bit count ends near 9.22e18. SQL is
        // used because WallTime can't carry such a value to the store.
        db.exec("UPDATE mailFtsVirtualTable SET dateSent = 1e11, dateReceived = 1e11 WHERE externalId = '<far@x.de>'");
    }
    const auto body = MailJson::parse(get("/api/v1/mail/recent?limit=1").body);
    ASSERT_EQ(body["items"].size(), 1u);
    // The row still comes first: the order follows the stored number, although the record then
    // shows no date.
    EXPECT_EQ(body["items"][0]["external_id"], "<far@x.de>");
    EXPECT_FALSE(body["items"][0].contains("date_received")) << body.dump();
    EXPECT_FALSE(body["items"][0].contains("date_sent")) << body.dump();
}

TEST_F(MailReadEndpointsTest, recentAndListNeverCreateTheDatabase) {
    // Takes away the folder and not just the file, so that a route that creates either of them is
    // noticed.
    fs::remove_all(mail::mailIndexDirectory());
    EXPECT_EQ(getJson("/api/v1/mail/recent").dump(), R"({"count":0,"items":[]})");
    // With no database the cursor is handed back unchanged, as at the end of a list.
    EXPECT_EQ(getJson("/api/v1/mail/list?after=42").dump(),
              R"({"count":0,"items":[],"next_after":42,"has_more":false,"total":0})");
    EXPECT_FALSE(fs::exists(mail::mailIndexDirectory()));
    // A file that is no database is an error of the store, not an empty list.
    fs::create_directories(mail::mailIndexDirectory());
    std::ofstream(mail::mailIndexDirectory() / mail::mailFtsFileName) << "no database";
    // These two routes report the damaged file as an error. A search handles it differently: it
    // sets the file aside and answers from an empty index.
    EXPECT_TRUE(errorMessage(get("/api/v1/mail/recent"), 500).starts_with("MailFtsSqlite read error: "));
    EXPECT_TRUE(errorMessage(get("/api/v1/mail/list"), 500).starts_with("MailFtsSqlite read error: "));
}

TEST_F(MailReadEndpointsTest, theInboxAndTheMailboxesComeFromTheCopiesAndTheEnvelopeIndex) {
    const auto inbox = getJson("/api/v1/mail/inbox?limit=200");
    ASSERT_GT(inbox["count"].get<int>(), 0);
    for (const auto& item : inbox["items"]) {
        EXPECT_TRUE(item["mailbox"].get<std::string>().ends_with("/INBOX")) << item.dump();
        EXPECT_FALSE(item.contains("snippet"));
        // size() counts bytes, so a preview with umlauts holds fewer than 800 characters. A mail
        // without a preview passes through the empty default.
        EXPECT_LE(item.value("snippet_preview", "").size(), 800u);
    }
    const auto boxes = getJson("/api/v1/mail/mailboxes");
    // The generated folder is the reference: the same number of mailboxes, and its first one
    // first.
    EXPECT_EQ(boxes["count"], folder->mailboxes.size());
    EXPECT_EQ(boxes["items"][0]["rowid"], folder->mailboxes[0].rowid);
    EXPECT_EQ(boxes["items"][0]["url"], folder->mailboxes[0].url);

    // Points the stored Mail root to a folder without an Envelope Index. Only the start of the
    // message is compared, because the searched path follows it.
    mail::MailRootBookmark::shared().saveAndActivate(api.home.scratch() / "NoMail");
    EXPECT_TRUE(errorMessage(get("/api/v1/mail/mailboxes"), 500)
                    .starts_with("Envelope index error: Envelope Index nicht gefunden unter "));
    EXPECT_TRUE(errorMessage(get("/api/v1/mail/schema"), 500)
                    .starts_with("Envelope index error: Envelope Index nicht gefunden unter "));
}

// The full-text store is kept between requests: each request still answers
// from the file at the index's path, also after that file was replaced or
// damaged between two requests.
TEST_F(MailReadEndpointsTest, requestsAfterTheIndexFileWasReplacedOrDamagedAnswerFromTheNewFile) {
    const auto ids = [&](const std::string& target) {
        const auto body = getJson(target);
        std::vector<std::string> found;
        for (const auto& item : body["items"]) found.push_back(item["external_id"]);
        return found;
    };
    const auto indexed = ids("/api/v1/mail/search?q=Rechnung");
    ASSERT_FALSE(indexed.empty());
    // The repeated search is answered while the store from the first one is kept, so reuse alone
    // must not change the result.
    EXPECT_EQ(ids("/api/v1/mail/search?q=Rechnung"), indexed);
    // These checks make sure that the old file gives results on each route; otherwise the empty
    // answers after the exchange would prove nothing.
    ASSERT_FALSE(ids("/api/v1/mail/inbox").empty());
    ASSERT_GT(getJson("/api/v1/mail/index-status")["success"].get<int>(), 0);
    ASSERT_GT(getJson("/api/v1/mail/status")["indexed_count"].get<int>(), 1);

    const auto file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    // The -wal and -shm files belong to the old database and have to go with it, or SQLite could
    // apply them to the new file. fs::remove only returns false for one that doesn't exist.
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(file.string() + side);
    // Creates the new file through a store object of its own, without a word to the server. The
    // mailbox is "Archiv", so the inbox must be empty afterwards.
    addMail({"<neu@example.de>", "Zebrafisch", "Anna", "imap://anna@example.de/Archiv", std::nullopt, std::nullopt,
             "zebrafisch im teich"});
    EXPECT_EQ(ids("/api/v1/mail/search?q=zebrafisch"), std::vector<std::string>{"<neu@example.de>"});
    // A term only the old file held: a hit here would come from a store still open on the deleted
    // file.
    EXPECT_EQ(ids("/api/v1/mail/search?q=Rechnung"), std::vector<std::string>{});
    EXPECT_EQ(ids("/api/v1/mail/inbox"), std::vector<std::string>{});
    EXPECT_EQ(getJson("/api/v1/mail/index-status")["total"], 0);
    EXPECT_EQ(getJson("/api/v1/mail/status")["indexed_count"], 1);
    EXPECT_EQ(getJson("/api/v1/mail/detail?external_id=%3Cneu%40example.de%3E")["subject"], "Zebrafisch");

    // A file that is no database is set aside and answered from an empty one, as at any open.
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(file.string() + side);
    std::ofstream(file) << "no database";
    const auto damaged = getJson("/api/v1/mail/search?q=zebrafisch");
    EXPECT_EQ(damaged["count"], 0);
    // The second search runs on the state the first one left behind, and must again find an empty
    // index and no error.
    EXPECT_EQ(getJson("/api/v1/mail/search?q=zebrafisch")["count"], 0);
}

TEST_F(MailReadEndpointsTest, detailFindsAMailAlsoWithBlanksInItsIdAndAnswersAMissingOneWithMinusOne) {
    auto spaced = storedId(1);
    // Puts a blank behind the third character, as a wrapped or copied id may have one.
    spaced.insert(3, " ");
    const auto found = getJson("/api/v1/mail/detail?external_id=" + queryText(spaced));
    EXPECT_EQ(keysOf(found), (std::vector<std::string>{"external_id", "subject", "sender", "mailbox", "content_length",
                                                        "content_preview"}));
    // The answer carries the id as it is stored, not as it was asked for.
    EXPECT_EQ(found["external_id"], storedId(1));
    EXPECT_EQ(found["subject"], "Rechnung f\xC3\xBCr M\xC3\xA4rz");
    // Lengths are counted in characters, not bytes: the 'ü' of a German text counts once. Here the
    // preview holds the whole content, so both lengths agree.
    EXPECT_EQ(found["content_length"], ula::characterCount(found["content_preview"].get<std::string>()));

    // An unknown id is no error for the detail route: it answers 200, repeats the id and sets the
    // length to -1. The body route below answers the same case with 404.
    EXPECT_EQ(getJson("/api/v1/mail/detail?external_id=%3Cnobody%40example.de%3E").dump(),
              R"({"external_id":"<nobody@example.de>","content_length":-1})");
    EXPECT_EQ(errorMessage(get("/api/v1/mail/body?external_id=nobody%20here"), 404),
              "No indexed mail with external_id 'nobody here'. Use search_mail or get_mail_recent to obtain a valid "
              "RFC message-id.");
}

TEST_F(MailReadEndpointsTest, theBodySplitsOffTheQuotedHistoryAndCutsToMaxChars) {
    const std::string own = "Passt mir.\r\nOn Mon, 6 Mar 2023, Ben wrote:\r\n> Morgen um 10?";
    addMail({"<reply@example.de>", "Re: Termin", "Anna", "imap://x/INBOX", std::nullopt, std::nullopt, own});
    // Appends the text of an attachment as the indexer would. It is joined to the mail by a blank
    // line, which the expected lengths and the quoted part below include.
    ASSERT_TRUE(mail::MailFtsSqlite().appendContent("<reply@example.de>", "Anhang Text"));
    const auto body = getJson("/api/v1/mail/body?external_id=%3Creply%40example.de%3E&include_links=false");
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"external_id", "subject", "sender", "mailbox", "body_text",
                                                       "quoted_text", "include_quoted", "truncated", "total_chars",
                                                       "content_length"}));
    // The text is split at the line "On ... wrote:"; what comes before it is the mail's own part,
    // without the line break at its end.
    EXPECT_EQ(body["body_text"], "Passt mir.");
    EXPECT_EQ(body["quoted_text"], "On Mon, 6 Mar 2023, Ben wrote:\n\n> Morgen um 10?\n\nAnhang Text");
    // "Passt mir." has 10 characters: total_chars counts only the part that is returned, while
    // content_length counts all of the stored text.
    EXPECT_EQ(body["total_chars"], 10);
    EXPECT_EQ(body["content_length"], ula::characterCount(own + "\n\nAnhang Text")); // CR LF is one character

    const auto whole =
        getJson("/api/v1/mail/body?external_id=%3Creply%40example.de%3E&include_quoted=true&include_links=false&"
                "max_chars=12");
    EXPECT_FALSE(whole.contains("quoted_text"));
    // With the history included the stored text is returned unsplit. 12 characters are the 10 of
    // the first line, the CR LF as one, and the "O" of "On".
    EXPECT_EQ(whole["body_text"], "Passt mir.\r\nO");
    EXPECT_EQ(whole["truncated"], true);
    // Both give the length before the cut, so a reader can tell how much max_chars left out.
    EXPECT_EQ(whole["total_chars"], whole["content_length"]);
    // A limit equal to the length cuts nothing off: only more than 10 characters would count as
    // truncated.
    const auto exact = getJson("/api/v1/mail/body?external_id=%3Creply%40example.de%3E&include_links=false&max_chars=10");
    EXPECT_EQ(exact["truncated"], false);
}

TEST_F(MailReadEndpointsTest, theTextIsAnsweredAsTheMailWroteItEveryPunctuationMarkIncluded) {
    // Quotes, guillemets, the ellipsis and a dash: the index takes them as
    // blanks, its readers get them back.
    const auto& written = *folder->mail(43).text;
    const auto body = getJson("/api/v1/mail/body?external_id=" + idQuery(43) + "&include_links=false");
    EXPECT_EQ(body["body_text"], written);
    EXPECT_EQ(body["content_length"], ula::characterCount(written));
    EXPECT_EQ(getJson("/api/v1/mail/detail?external_id=" + idQuery(43))["content_preview"], written);
    // The word is found although the punctuation around it is kept in the stored text.
    const auto found = getJson("/api/v1/mail/search?q=Sternwarte");
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["items"][0]["external_id"], storedId(43));
    const auto recent = getJson("/api/v1/mail/recent?limit=200")["items"];
    const auto listed = std::find_if(recent.begin(), recent.end(),
                                     [](const MailJson& item) { return item["external_id"] == storedId(43); });
    ASSERT_NE(listed, recent.end());
    // The preview must give the characters back too, not only the routes that return the full
    // text.
    EXPECT_EQ((*listed)["snippet_preview"], written);
}

TEST_F(MailReadEndpointsTest, linksComeFromTheMessageFileAndTheirAbsenceIsExplained) {
    // "FALSE" isn't the exact text "false", so the links are still delivered.
    const auto newsletter = getJson("/api/v1/mail/body?external_id=" + idQuery(6) + "&include_links=FALSE");
    // The list is cut at 200 links, and links_truncated tells that the mail has more.
    ASSERT_EQ(newsletter["links"].size(), 200u);
    EXPECT_EQ(newsletter["links_truncated"], true);
    EXPECT_FALSE(newsletter.contains("links_note"));
    EXPECT_EQ(keysOf(newsletter["links"][0]), (std::vector<std::string>{"text", "url"}));

    const auto plain = getJson("/api/v1/mail/body?external_id=" + idQuery(1));
    // The message file was read and holds no link, so the list is there but empty. That differs
    // from the next case, where no file could be read.
    EXPECT_EQ(plain["links"], MailJson::array());
    EXPECT_EQ(plain["links_truncated"], false);

    // Mail 30 stands in the Envelope Index but has no message file. Both link members are left out
    // and the note gives the reason, while the text still comes from the index.
    const auto noFile = getJson("/api/v1/mail/body?external_id=" + idQuery(30));
    EXPECT_FALSE(noFile.contains("links"));
    EXPECT_FALSE(noFile.contains("links_truncated"));
    EXPECT_EQ(noFile["links_note"], "links unavailable: no .emlx found — Apple Mail has not downloaded this mail or "
                                    "its mailbox store is unknown");
    EXPECT_EQ(noFile["body_text"], "Nur im Katalog");
}

TEST_F(MailReadEndpointsTest, treeListsTheMailFolderAndNothingOutsideIt) {
    const auto root = api.home.scratch() / "Library" / "Mail";
    // 250 entries, more than the 200 that one answer lists, so both the count and the cut can be
    // checked.
    for (int i = 0; i < 250; ++i) fs::create_directories(root / "Box" / ("entry " + std::to_string(i)));
    // A hidden entry, which the listing skips: the count of Box stays at 250 and doesn't become
    // 251.
    std::ofstream(root / "Box" / ".hidden") << "x";
    std::ofstream(root / "notes.txt") << "12345";
    fs::create_directories(api.home.scratch() / "Outside");
    fs::create_directory_symlink(api.home.scratch() / "Outside", root / "away");
    mail::MailRootBookmark::shared().saveAndActivate(root);

    const auto top = getJson("/api/v1/mail/tree");
    EXPECT_EQ(top["path"], root.string());
    // Box, notes.txt and away: a link that leads outside is counted but not followed.
    EXPECT_EQ(top["count"], 3);
    EXPECT_EQ(top["truncated"], false);
    std::map<std::string, std::string> entries;
    // Keyed by name, because the order in which a file system returns its entries isn't fixed.
    for (const auto& entry : top["entries"]) entries[entry["name"]] = entry.dump();
    EXPECT_EQ(entries["notes.txt"], R"({"name":"notes.txt","is_dir":false,"size":5})");
    EXPECT_EQ(entries["Box"], R"({"name":"Box","is_dir":true,"size":0})");
    // The link leads to a folder, yet is_dir is false and the size is 0, so nothing is told about
    // its target.
    EXPECT_EQ(entries["away"], R"({"name":"away","is_dir":false,"size":0})");

    // "%2FBox" is "/Box": a leading slash is taken relative to the Mail folder. For the same
    // reason "/etc" below is looked up as a folder inside it and gives 404 instead of 400.
    const auto box = getJson("/api/v1/mail/tree?subpath=%2FBox");
    EXPECT_EQ(box["count"], 250);
    EXPECT_EQ(box["truncated"], true);
    // count tells how many entries there are; the list itself stops at 200.
    EXPECT_EQ(box["entries"].size(), 200u);
    // A link that stays inside is listed as the folder it leads to.
    fs::create_directory_symlink(root / "Box", root / "inner");
    const auto inner = getJson("/api/v1/mail/tree?subpath=inner");
    // The path in the answer is the one asked for, with the link's name, although the entries are
    // those of Box.
    EXPECT_EQ(inner["path"], (root / "inner").string());
    EXPECT_EQ(inner["count"], 250);

    struct Case {
        std::string subpath;
        int status;
        std::string message; // its start
    };
    // "Box%00/../.." also climbs out of the folder but is refused for its NUL, so that check comes
    // first. A name of 300 characters is longer than common file systems allow and is answered as
    // a bad request, not as a missing folder, also in the middle of a path.
    const std::vector<Case> cases{
        {"../..", 400, "subpath must stay inside the Mail folder"},
        {"Box/../..", 400, "subpath must stay inside the Mail folder"},
        {"away", 400, "subpath must stay inside the Mail folder"},
        {"away/x", 400, "subpath must stay inside the Mail folder"},
        {"%00", 400, "subpath must not hold a NUL character"},
        {"Box%00/../..", 400, "subpath must not hold a NUL character"},
        {"%2Fetc", 404, "No folder " + (root / "etc").string() + " in the Mail folder"},
        {"Missing", 404, "No folder " + (root / "Missing").string() + " in the Mail folder"},
        {"notes.txt", 404, "No folder " + (root / "notes.txt").string() + " in the Mail folder"},
        {"notes.txt/x", 404, "No folder " + (root / "notes.txt" / "x").string() + " in the Mail folder"},
        {std::string(300, 'x'), 400, "subpath is too long"},
        {"Box/" + std::string(300, 'x') + "/y", 400, "subpath is too long"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(errorMessage(get("/api/v1/mail/tree?subpath=" + c.subpath), c.status).starts_with(c.message))
            << c.subpath;
}

TEST_F(MailReadEndpointsTest, whileTheMailFolderIsSwappedWithALinkTheTreeListsItOrRefuses) {
    const auto root = api.home.scratch() / "Library" / "Mail";
    const auto outside = api.home.scratch() / "Outside";
    fs::create_directories(root / "Box");
    fs::create_directories(outside / "Geheim");
    // Prepared beside the real folder, so that the swap can put the link in the place of "Mail"
    // under the same name.
    fs::create_directory_symlink(outside, api.home.scratch() / "Library" / "Mail-Link");
    mail::MailRootBookmark::shared().saveAndActivate(root);

    std::set<int> statuses;
    testsupport::FolderSwap swap(root, api.home.scratch() / "Library" / "Mail-Link");
    // Waits for the first swap; otherwise the requests might all be answered before the folder has
    // changed once.
    testsupport::waitUntil([&] { return swap.swaps() > 0; });
    for (int i = 0; i < 600; ++i) {
        const auto answer = get("/api/v1/mail/tree");
        statuses.insert(answer.status);
        // "Geheim" exists only behind the link, so finding it in any answer means that the swapped
        // link was followed.
        ASSERT_EQ(answer.body.find("Geheim"), std::string::npos) << "after " << swap.swaps() << " swaps";
        if (answer.status == 200) {
            // A 200 must show the real folder's entry: an empty listing caught in the middle of a
            // swap isn't accepted either.
            ASSERT_NE(answer.body.find("\"Box\""), std::string::npos) << answer.body;
        }
    }
    // Both statuses may occur, depending on the timing, so neither is required. Whatever is left
    // in the set is an unexpected answer.
    statuses.erase(200);
    statuses.erase(409);
    EXPECT_TRUE(statuses.empty()) << "only the folder's listing or the refusal";
}

TEST_F(MailReadEndpointsTest, theDiagnosticsLookOnlyIntoAMailFolder) {
    // Roots stored before a Mail folder was required, and one that went away.
    const auto home = platform::paths::home();
    const auto gone = api.home.scratch() / "Library" / "Mail";
    fs::create_directories(gone);
    struct Case {
        std::filesystem::path root;
        int status;
    };
    // The root directory and the home folder exist but are no Mail folder, which is a conflict
    // with the stored setting; the removed one is simply not found.
    const std::vector<Case> roots{{"/", 409}, {home, 409}, {gone, 404}};
    const char* routes[] = {"/api/v1/mail/tree", "/api/v1/mail/tree?subpath=etc", "/api/v1/mail/find-emlx?rowid=1",
                            "/api/v1/mail/debug-extract?rowid=1", "/api/v1/mail/peek?rowid=1",
                            "/api/v1/mail/debug-enumerate", "/api/v1/mail/find-rowid?subject_like=a"};
    for (const Case& c : roots) {
        mail::MailRootBookmark::shared().saveAndActivate(c.root);
        // Removed only after it was stored, so the root was valid when it was chosen and vanished
        // later.
        if (c.root == gone) fs::remove(gone);
        for (const char* route : routes) {
            const auto answer = get(route);
            EXPECT_EQ(answer.status, c.status) << c.root << " " << route << ": " << answer.body;
            // Checked beside the status, so that an error answer can't carry a listing along.
            EXPECT_EQ(answer.body.find("\"entries\""), std::string::npos) << answer.body;
        }
    }

    // A Mail folder whose Envelope Index leads out of it is not read.
    const auto linked = api.home.scratch() / "Verweis" / "Library" / "Mail";
    fs::create_directories(linked);
    // The link leads to the fixture's own V10 folder with a complete Envelope Index. The database
    // could be read, so the refusal is due only to where it lies.
    fs::create_directory_symlink(folder->mailRoot / "V10", linked / "V10");
    mail::MailRootBookmark::shared().saveAndActivate(linked);
    for (const char* route : {"/api/v1/mail/peek?rowid=1", "/api/v1/mail/debug-enumerate",
                              "/api/v1/mail/find-rowid?subject_like=a"})
        EXPECT_EQ(errorMessage(get(route), 400), "The Envelope Index leads outside the Mail folder") << route;
}

TEST_F(MailReadEndpointsTest, messageFilesAreFoundByAWalkOfTheMailFolder) {
    const auto complete = getJson("/api/v1/mail/find-emlx?rowid=17");
    EXPECT_EQ(keysOf(complete), (std::vector<std::string>{"rowid", "found", "path", "size", "indexed_total"}));
    EXPECT_EQ(complete["path"], folder->messageFiles.at(17).string());
    EXPECT_TRUE(complete["path"].get<std::string>().ends_with("/17.emlx"));
    EXPECT_EQ(complete["size"], fs::file_size(folder->messageFiles.at(17)));
    EXPECT_EQ(complete["indexed_total"], folder->messageFiles.size());
    // A partly downloaded message has the ending .partial.emlx and is found by its rowid like a
    // complete one.
    EXPECT_TRUE(getJson("/api/v1/mail/find-emlx?rowid=1234")["path"].get<std::string>().ends_with("1234.partial.emlx"));
    // A rowid without a file keeps all the keys with empty values, and the number of files found
    // by the walk is still reported.
    EXPECT_EQ(getJson("/api/v1/mail/find-emlx?rowid=30").dump(),
              R"({"rowid":30,"found":false,"path":"","size":0,"indexed_total":)" +
                  std::to_string(folder->messageFiles.size()) + "}");

    const auto extracted = getJson("/api/v1/mail/debug-extract?rowid=1");
    EXPECT_EQ(keysOf(extracted), (std::vector<std::string>{"rowid", "emlx_path", "file_size", "headers_summary",
                                                            "raw_body_size", "extracted_body", "raw_body_preview"}));
    EXPECT_EQ(extracted["headers_summary"]["subject"], "Rechnung f\xC3\xBCr M\xC3\xA4rz");
    EXPECT_NE(extracted["extracted_body"].get<std::string>().find("liegt bei"), std::string::npos);
    // A body that is not ASCII is previewed as ISO-8859-1 (mail 16 holds UTF-8).
    EXPECT_EQ(getJson("/api/v1/mail/debug-extract?rowid=16")["raw_body_preview"],
              "Gr\xC3\x83\xC2\xBC\xC3\x83\xC2\x9F" "e aus K\xC3\x83\xC2\xB6ln\n");
    // Without a message file the path, the body and the preview are left out, the sizes are 0 and
    // the summary is an empty object.
    EXPECT_EQ(getJson("/api/v1/mail/debug-extract?rowid=30").dump(),
              R"({"rowid":30,"file_size":0,"headers_summary":{},"raw_body_size":0})");
}

TEST_F(MailReadEndpointsTest, theEnvelopeIndexIsReadRowByRowAndBySubject) {
    const auto peek = getJson("/api/v1/mail/peek?rowid=1");
    EXPECT_EQ(peek["columns"]["subject"], "Rechnung f\xC3\xBCr M\xC3\xA4rz");
    // A rowid the index doesn't have is answered with 200 and no columns, not with an error.
    EXPECT_EQ(getJson("/api/v1/mail/peek?rowid=424242").dump(), R"({"rowid":424242,"columns":{}})");

    const auto window = getJson("/api/v1/mail/debug-enumerate?limit=2&since=1");
    EXPECT_EQ(keysOf(window), (std::vector<std::string>{"count", "first_rowid", "last_rowid", "first_subject",
                                                         "last_subject", "requested_limit", "since"}));
    EXPECT_EQ(window["count"], 2);
    // `since` is exclusive: with since=1 the two rows are 2 and 3.
    EXPECT_EQ(window["first_rowid"], 2);
    EXPECT_EQ(window["last_rowid"], 3);
    // A limit of 0 is taken literally here and not raised to 1. With no row to name, both rowids
    // are -1 and the subjects are empty.
    EXPECT_EQ(getJson("/api/v1/mail/debug-enumerate?limit=0").dump(),
              R"({"count":0,"first_rowid":-1,"last_rowid":-1,"first_subject":"","last_subject":"",)"
              R"("requested_limit":0,"since":0})");
    // A negative limit means no limit, and a `since` that is no number counts as 0, so the window
    // holds all the mails of the folder.
    EXPECT_EQ(getJson("/api/v1/mail/debug-enumerate?limit=-1&since=abc")["count"], folder->mails.size());
    EXPECT_EQ(getJson("/api/v1/mail/debug-enumerate?since=999999999")["count"], 0);

    // "%" and "_" keep their LIKE meaning; nothing else of the text reaches the statement.
    EXPECT_EQ(getJson("/api/v1/mail/find-rowid?subject_like=Vertr_g")["matches"].dump(),
              R"([{"rowid":1234,"subject":"Vertrag"}])");
    EXPECT_EQ(getJson("/api/v1/mail/find-rowid?subject_like=Ver%25ag")["matches"].size(), 1u);
    // The text closes a quote and adds a condition that is true for each row. It finds nothing, so
    // it was compared as a value and not read as SQL.
    EXPECT_EQ(getJson("/api/v1/mail/find-rowid?subject_like=%27%20OR%201%3D1%20--")["matches"], MailJson::array());
    // A letter this common matches more mails than the route returns; the answer stops at 10.
    EXPECT_EQ(getJson("/api/v1/mail/find-rowid?subject_like=e")["matches"].size(), 10u);
}

TEST_F(MailReadEndpointsTest, theAttachmentReportAndTheMetadataOfAMail) {
    const auto report = getJson("/api/v1/mail/attachments?message_id=" + idQuery(1234));
    EXPECT_EQ(keysOf(report), (std::vector<std::string>{"message_id", "count", "attachments"}));
    std::map<std::string, std::string> kinds;
    // Collected by part id, so the check doesn't depend on the order in which the report lists the
    // attachments.
    for (const auto& entry : report["attachments"]) kinds[entry["part_id"]] = entry["kind"];
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                         {"2", "external"}, {"3", "not_downloaded"}, {"4", "not_downloaded"}, {"9", "external"},
                         {"10", "external"}}));
    // An unknown id gives an empty report that repeats the id, whereas the metadata route below
    // answers 404.
    EXPECT_EQ(getJson("/api/v1/mail/attachments?message_id=nobody").dump(),
              R"({"message_id":"nobody","count":0,"attachments":[]})");

    // Asked while the mail source is still off: the mail exists, but the setting is checked first
    // and gives the 409.
    EXPECT_EQ(errorMessage(get("/api/v1/mail/metadata?external_id=%3Cm1%40example.de%3E"), 409),
              "Apple Mail indexing is disabled");
    // Takes effect on the running server: the next request already gets past the setting and
    // searches for the mail.
    settings().set("mailSourceEnabled", true);
    EXPECT_EQ(errorMessage(get("/api/v1/mail/metadata?external_id=nobody%40example.de"), 404),
              "Message not found in Apple Mail: nobody@example.de");
    const auto metadata = get("/api/v1/mail/metadata?external_id=%3Cm1%40example.de%3E");
    ASSERT_EQ(metadata.status, 200) << metadata.body;
    EXPECT_EQ(metadata.header("content-type"), "application/json; charset=utf-8");
    const auto object = MailJson::parse(metadata.body);
    auto keys = keysOf(object);
    // This route writes its keys in alphabetical order, unlike the others, whose fixed order is
    // compared key by key.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(object["subject"], "Rechnung f\xC3\xBCr M\xC3\xA4rz");
    EXPECT_EQ(errorMessage(get("/api/v1/mail/metadata?external_id="), 400), "Missing external_id");
}

} // namespace
} // namespace trovix::api
