// The mail routes that report and steer indexing, on the real server over a
// real mail index: the status on a fresh home, over an unreadable Envelope
// Index and while a pass runs; setup, disable, clear-index (also one that
// fails) and reindex with what they store; the ledger's status, incomplete
// mails and their repair; the cloud jobs and their actions.
#include "MailApiFixture.hpp"

#include "TestSupport/Unprivileged.hpp"
#include "Trovix/api/mail/MailHandler.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

namespace trovix::api {
namespace {

namespace fs = std::filesystem;
using MailJson = nlohmann::ordered_json;
using testing::MailApiTest;

// Adds two helpers that go straight to the index database, past the server, so that a test can
// check an answer against the rows themselves or make the server's own deletes fail. Both work on
// the copy in the test's own home, so damage done there ends with the test.
class MailControlEndpointsTest : public MailApiTest {
protected:
    // Opens the index anew for each call, so the count shows what the server has stored by then.
    std::int64_t indexedRows() { return mail::MailFtsSqlite().rowCount(); }
    /// Every statement that would empty the ledger fails, as on a damaged disk.
    void refuseClearing() {
        // The trigger is part of the database's schema, so it outlives this connection and also
        // binds the server's. It fires for each row about to be deleted and aborts the whole
        // statement; a ledger without rows would still be cleared without an error.
        SQLite::Database db((mail::mailIndexDirectory() / mail::mailFtsFileName).string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER keep BEFORE DELETE ON mailFtsMeta BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// Removing the copied index and deactivating the bookmark undoes what the fixture's constructor
// prepared: no database is left, and the Mail root falls back to Library/Mail in the test's home,
// where nothing exists yet.
TEST_F(MailControlEndpointsTest, theStatusOfAFreshHomeIsAllFallbacksAndTheFirstCallCreatesTheDatabase) {
    fs::remove_all(mail::mailIndexDirectory());
    mail::MailRootBookmark::shared().deactivate();
    const auto first = getJson("/api/v1/mail/status");
    // The keys are compared as an ordered list, so a renamed, moved or additional field fails
    // here. `envelope_message_count` is absent because there is no Envelope Index to count.
    EXPECT_EQ(keysOf(first),
              (std::vector<std::string>{"enabled", "is_indexing", "indexed_count", "indexed_count_session",
                                        "attachments_with_text_session", "last_indexed_subject", "last_seen_rowid",
                                        "ocr_size_limit_mb", "account_filter", "envelope_index_path",
                                        "envelope_index_exists", "envelope_index_readable", "db_path", "db_exists",
                                        "processed_count", "extract_failed_count", "filtered_count",
                                        "upsert_failed_count", "coverage_envelope", "coverage_missing", "stream_end",
                                        "last_batch_index", "last_batch_size", "last_batch_last_rowid", "attachments"}));
    EXPECT_EQ(first["enabled"], false);
    EXPECT_EQ(first["envelope_index_path"], (platform::paths::home() / "Library/Mail/V10/MailData/Envelope Index").string());
    EXPECT_EQ(first["envelope_index_exists"], false);
    EXPECT_EQ(first["envelope_index_readable"], false);
    EXPECT_EQ(first["db_path"], (mail::mailIndexDirectory() / "mail_fts_v9.sqlite").string());
    // The first answer reports the state before the call itself opened the database; the second
    // call, at the end of the test, finds the file that this one left behind.
    EXPECT_EQ(first["db_exists"], false);
    EXPECT_EQ(first["indexed_count"], 0);
    EXPECT_EQ(first["ocr_size_limit_mb"], 50);
    EXPECT_EQ(first["account_filter"], MailJson::array());
    EXPECT_EQ(first["attachments"].dump(), R"({"pending":0,"awaiting_download":0,"done":0,"no_text":0,"skipped":0,)"
                                           R"("failed":0,"backlog_mails":0})");
    EXPECT_EQ(getJson("/api/v1/mail/status")["db_exists"], true);
}

TEST_F(MailControlEndpointsTest, theStatusReadsTheSettingsAsStoredAndCountsBothDatabases) {
    settings().set("mailSourceEnabled", true);
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. A detour
    // through floating point would turn it into 9007199254740992.
    settings().set("mailIndexLastSeenRowid", 9007199254740993);
    settings().set("mailIndexedAccountUuids", MailJson{"2", "x"});
    // Pairs of stored value and reported limit: zero, negative numbers and text that is no number
    // fall back to 50, while the string "200" is read as the number 200.
    const std::pair<MailJson, int> limits[] = {{0, 50}, {-3, 50}, {100, 100}, {"200", 200}, {"abc", 50}};
    for (const auto& [stored, reported] : limits) {
        settings().set("mailIndexOcrSizeLimitMB", stored);
        EXPECT_EQ(getJson("/api/v1/mail/status")["ocr_size_limit_mb"], reported) << stored;
    }
    const auto status = getJson("/api/v1/mail/status");
    EXPECT_EQ(status["enabled"], true);
    // Looks at the raw bytes of the body, so the check does not depend on how a JSON parser or a
    // comparison treats so large a number.
    EXPECT_NE(get("/api/v1/mail/status").body.find("\"last_seen_rowid\":9007199254740993"), std::string::npos);
    EXPECT_EQ(status["account_filter"], (MailJson{"2", "x"}));
    EXPECT_EQ(status["envelope_index_readable"], true);
    EXPECT_EQ(status["envelope_message_count"], folder->mails.size());
    EXPECT_EQ(status["indexed_count"], indexedRows());
    EXPECT_EQ(status["db_exists"], true);
    // One element that is no string voids the whole filter: the answer is an empty list, not the
    // remaining "2".
    settings().set("mailIndexedAccountUuids", MailJson{"2", 3});
    EXPECT_EQ(getJson("/api/v1/mail/status")["account_filter"], MailJson::array());
}

TEST_F(MailControlEndpointsTest, anUnreadableEnvelopeIndexIsReportedWithoutACount) {
    // Taking away every permission leaves the file visible but not readable, which is why
    // existence and readability are reported apart. A privileged user would get past the mode
    // bits, hence the unprivileged run.
    fs::permissions(folder->envelopeIndex, fs::perms::none);
    testsupport::runUnprivileged([&] {
        // The handler is built and called directly inside the callback instead of through the
        // running server, so the file accesses under test belong to the unprivileged run.
        const MailHandler handler{MailApiContext{&settings(), std::make_shared<testing::TestMailHost>(settings())}};
        const auto status = MailJson::parse(*handler.status(ApiRequest{}).body);
        EXPECT_EQ(status["envelope_index_exists"], true);
        EXPECT_EQ(status["envelope_index_readable"], false);
        // The count is left out altogether, not reported as zero or null, so a client can tell an
        // unreadable index from an empty one.
        EXPECT_FALSE(status.contains("envelope_message_count"));
        const auto boxes = handler.mailboxes(ApiRequest{});
        EXPECT_EQ(boxes.statusCode, 500);
        EXPECT_NE(boxes.body->find("Envelope index error: Zugriff verweigert auf "), std::string::npos) << *boxes.body;
    });
    // The Mail folder is shared by the whole suite. Without its permissions back, later tests
    // could not read the Envelope Index.
    fs::permissions(folder->envelopeIndex, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MailControlEndpointsTest, theStatusShowsARunningPass) {
    // The pass needs a thread of its own because it blocks at the closed gate. The loop below
    // waits until the indexer reports itself as running; asking for the status sooner could still
    // find it idle.
    std::thread pass([&] { host->indexer().runPass({}); });
    while (!host->indexer().state().isIndexing) std::this_thread::yield();
    // Must stay an EXPECT: an ASSERT would leave the test on failure with the thread still
    // joinable, and destroying such a thread ends the process.
    EXPECT_EQ(getJson("/api/v1/mail/status")["is_indexing"], true);
    // The gate has to open before the join, or the pass would wait at the gate and the test would
    // wait for the pass forever.
    host->gate->open();
    pass.join();
    const auto status = getJson("/api/v1/mail/status");
    EXPECT_EQ(status["is_indexing"], false);
    EXPECT_EQ(status["indexed_count_session"], indexedRows());
}

TEST_F(MailControlEndpointsTest, setupStoresWhatItIsGivenAndSwitchesTheSourceOn) {
    // Values that differ from the defaults, so it shows whether a setup that does not mention them
    // leaves them alone.
    settings().set("mailIndexOcrSizeLimitMB", 25);
    settings().set("mailIndexedAccountUuids", MailJson{"4"});
    const auto home = platform::paths::home();
    // The V10 folder is enough for Library/Mail to be accepted as a Mail folder. It holds no
    // Envelope Index, so the answer below reports that file as neither existing nor readable.
    fs::create_directories(home / "Library/Mail/V10");
    // An empty body is valid and means the defaults: Library/Mail in the home folder as the root,
    // the source switched on, the index kept.
    const auto defaults = json(post("/api/v1/mail/setup"));
    EXPECT_EQ(defaults.dump(), R"({"mail_root":")" + (home / "Library/Mail").string() +
                                   R"(","bookmark_activated":true,"envelope_index_exists":false,)"
                                   R"("envelope_index_readable":false,"enabled":true,"cleared_index":false})");
    auto stored = storedSettings();
    EXPECT_EQ(stored["mailSourceEnabled"], true);
    EXPECT_EQ(stored["mailIndexOcrSizeLimitMB"], 25);
    EXPECT_EQ(stored["mailIndexedAccountUuids"], (nlohmann::json{"4"}));
    EXPECT_TRUE(host->indexer().hasPollTimer());

    // Three rules in one call: `~` is expanded to the home folder, the V10 folder itself also
    // passes as a root, and an empty account list is stored as such, whereas the missing one above
    // left "4" in place.
    const auto other = json(post("/api/v1/mail/setup", R"({"mail_root":"~/Library/Mail/V10","ocr_limit_mb":75,)"
                                                       R"("account_rowids":[],"enable":false})"));
    EXPECT_EQ(other["mail_root"], (home / "Library/Mail/V10").string());
    EXPECT_EQ(other["enabled"], false);
    stored = storedSettings();
    EXPECT_EQ(stored["mailSourceEnabled"], false);
    // 75 is not taken over: the call succeeds, but the earlier 25 stays. The 100 in the next call
    // is stored.
    EXPECT_EQ(stored["mailIndexOcrSizeLimitMB"], 25);
    EXPECT_EQ(stored["mailIndexedAccountUuids"], nlohmann::json::array());
    EXPECT_FALSE(host->indexer().hasPollTimer());
    EXPECT_EQ(mail::MailRootBookmark::shared().mailRoot(), home / "Library/Mail/V10"); // saved even when off

    // A null `enable` counts as not given, so the source goes on again. The account numbers are
    // stored as decimal strings, and 2^53 + 1 must keep its last digit on the way.
    const auto real = json(post("/api/v1/mail/setup", R"({"mail_root":")" + folder->mailRoot.string() +
                                                          R"(","ocr_limit_mb":100,"account_rowids":[1,9007199254740993],"enable":null})"));
    EXPECT_EQ(real["bookmark_activated"], true);
    EXPECT_EQ(real["envelope_index_readable"], true);
    EXPECT_EQ(real["enabled"], true);
    stored = storedSettings();
    EXPECT_EQ(stored["mailIndexOcrSizeLimitMB"], 100);
    EXPECT_EQ(stored["mailIndexedAccountUuids"], (nlohmann::json{"1", "9007199254740993"}));
    EXPECT_TRUE(stored.contains("mailRootBookmark"));
}

TEST_F(MailControlEndpointsTest, aFolderThatIsNoMailFolderNeverBecomesTheMailRoot) {
    const auto home = platform::paths::home();
    fs::create_directories(home / "Dokumente");
    fs::create_directories(home / ".ssh");
    // Named like a Mac's Mail folder, but leading to the home folder.
    fs::create_directories(home / "Fremd/Library");
    // The path ends in Library/Mail, but following the link leads to the home folder, so a check
    // of the path's text alone would accept it.
    fs::create_directory_symlink(home, home / "Fremd/Library/Mail");
    // `mailRoot` is pasted between the quotes of the request body as it stands, so it must already
    // be escaped for JSON.
    struct Case {
        std::string mailRoot; // JSON string contents
        std::string reason;
    };
    const std::string noMailFolder = " is not a Mail folder: pass the Mail folder copied or mounted from a Mac, the "
                                     "one that holds V10/MailData/Envelope Index.";
    // The last entry carries an escaped NUL after the real Mail folder: cut off at that byte, the
    // path would name a valid folder. The `/../..` entry likewise begins with the real folder but
    // leads out of it.
    const std::vector<Case> cases{
        {"/", noMailFolder},
        {"~", noMailFolder},
        {"~/.ssh", noMailFolder},
        {"~/Dokumente", noMailFolder},
        {"~/Fremd/Library/Mail", noMailFolder},
        {folder->mailRoot.string() + "/../..", noMailFolder},
        {"~/Fehlt", " is not an existing folder."},
        {"~/Library/Mail", " is not an existing folder."},
        {folder->mailRoot.string() + "\\u0000/x", " is not an existing folder."},
    };
    // Taken after the fixture has saved its Mail root, so the comparison after the loop also
    // covers the bookmark's record.
    const auto before = storedSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailRoot);
        // Each request also asks for `enable`, so the unchanged settings afterwards prove that a
        // refused folder does not switch the source on either.
        const auto answer = post("/api/v1/mail/setup", R"({"mail_root":")" + c.mailRoot + R"(","enable":true})");
        const auto message = errorMessage(answer, 400);
        EXPECT_TRUE(message.starts_with("mail_root ")) << message;
        EXPECT_NE(message.find(c.reason + " The Mail folder stays " + folder->mailRoot.string() + "."),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(storedSettings(), before);
    EXPECT_EQ(mail::MailRootBookmark::shared().mailRoot(), folder->mailRoot);
    // Asks a route that uses the Mail root, to show that the server still works with the old
    // folder and does not merely report it.
    EXPECT_EQ(getJson("/api/v1/mail/tree")["path"], folder->mailRoot.string());
}

TEST_F(MailControlEndpointsTest, aSetupBodyThatDoesNotFitIsRefusedBeforeAnythingIsStored) {
    // The second member is the start of the expected message, so entries such as the one for 1.5
    // leave the rest of the wording open. Array positions count from zero: in `[1,"2"]` the fault
    // is at `account_rowids[1]`.
    const std::pair<const char*, const char*> bodies[] = {
        {"not json", "Invalid JSON body: not valid JSON"},
        {"[1]", "Invalid JSON body: the body must be an object"},
        {R"({"ocr_limit_mb":"100"})", "Invalid JSON body: field `ocr_limit_mb` must be an integer, but is a string."},
        {R"({"ocr_limit_mb":1.5})", "Invalid JSON body: field `ocr_limit_mb`: "},
        {R"({"account_rowids":[1,"2"]})", "Invalid JSON body: field `account_rowids[1]` must be an integer"},
        {R"({"enable":"no"})", "Invalid JSON body: field `enable` must be a boolean, but is a string."},
        {R"({"enabled":false})", "Invalid JSON body: field `enabled`: not a member of the setup body"},
    };
    const auto before = storedSettings();
    for (const auto& [body, message] : bodies) {
        const auto text = errorMessage(post("/api/v1/mail/setup", body), 400);
        // `rfind` with position 0 can only match at the very beginning, which makes this a test
        // for a prefix.
        EXPECT_EQ(text.rfind(message, 0), 0u) << body << ": " << text;
    }
    // The body `{"enabled":false}` matters most here: if the unknown member were ignored, the call
    // would count as a setup with defaults and switch the source on.
    EXPECT_EQ(storedSettings(), before);
    EXPECT_EQ(mail::MailRootBookmark::shared().mailRoot(), folder->mailRoot);
}

TEST_F(MailControlEndpointsTest, disableSwitchesOffAndReleasesTheMailFolderButKeepsItsRecord) {
    // Without `enable` the setup switches the source on and starts the poll timer, giving the
    // disable below something to undo.
    json(post("/api/v1/mail/setup", R"({"mail_root":")" + folder->mailRoot.string() + R"("})"));
    ASSERT_TRUE(host->indexer().hasPollTimer());
    EXPECT_EQ(json(post("/api/v1/mail/disable")).dump(), R"({"enabled":false})");
    EXPECT_EQ(storedSettings()["mailSourceEnabled"], false);
    EXPECT_TRUE(storedSettings().contains("mailRootBookmark"));
    EXPECT_FALSE(host->indexer().hasPollTimer());
    // The active root falls back to the default in the home folder, although the record of the
    // chosen folder is still in the settings.
    EXPECT_EQ(mail::MailRootBookmark::shared().mailRoot(), platform::paths::home() / "Library/Mail");
    EXPECT_GT(indexedRows(), 0); // the index stays
}

TEST_F(MailControlEndpointsTest, clearingEmptiesTheIndexTheCursorAndTheCloudJobs) {
    // A cursor other than zero, a queued job and a staged file are put in place first, since a
    // home without them would pass the checks below even if nothing were cleared.
    settings().set("mailIndexLastSeenRowid", 123456);
    mail::MailCloudJobsSqlite().enqueue("<m8@example.de>", "Angebot.docx", 10, "staged");
    const auto staged = *mail::MailAttachmentCloudBridge::stagingDirectory() / "copy.docx";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the request is sent.
    std::ofstream(staged) << "x";

    EXPECT_EQ(json(post("/api/v1/mail/clear-index")).dump(), R"({"cleared":true,"indexed_count":0})");
    const auto status = getJson("/api/v1/mail/status");
    EXPECT_EQ(status["indexed_count"], 0);
    EXPECT_EQ(status["last_seen_rowid"], 0);
    // Clearing through this route also asks for a forced run, unlike clearing through setup.
    EXPECT_EQ(storedSettings()["mailIndexForceRunOnce"], true);
    EXPECT_EQ(getJson("/api/v1/mail/cloud-jobs")["count"], 0);
    EXPECT_FALSE(fs::exists(staged));
}

TEST_F(MailControlEndpointsTest, aClearingThatFailsSaysSoAndChangesNothing) {
    settings().set("mailIndexLastSeenRowid", 123456);
    mail::MailCloudJobsSqlite().enqueue("<m8@example.de>", "Angebot.docx", 10, "staged");
    const auto rows = indexedRows();
    // Comes after the rows are counted and the job is queued; from here on, any attempt to delete
    // ledger rows fails.
    refuseClearing();

    // A failed clearing is still answered with 200, which `json` checks; only `cleared` and the
    // unchanged count tell the client.
    EXPECT_EQ(json(post("/api/v1/mail/clear-index")).dump(),
              R"({"cleared":false,"indexed_count":)" + std::to_string(rows) + "}");
    // The same failure by way of setup: the rest of the setup goes through, and `cleared_index`
    // alone reports that the index was kept.
    EXPECT_EQ(json(post("/api/v1/mail/setup", R"({"mail_root":")" + folder->mailRoot.string() +
                                                  R"(","clear_index":true,"enable":false})"))["cleared_index"],
              false);
    EXPECT_EQ(indexedRows(), rows);
    const auto stored = storedSettings();
    EXPECT_EQ(stored["mailIndexLastSeenRowid"], 123456);
    EXPECT_FALSE(stored.contains("mailIndexForceRunOnce"));
    // The surviving job shows that the cloud jobs are not thrown away when the ledger could not be
    // emptied. The cursor must stay as well: reset on its own, it would no longer fit the rows
    // that are still there.
    EXPECT_EQ(getJson("/api/v1/mail/cloud-jobs")["count"], 1);
}

TEST_F(MailControlEndpointsTest, setupCanClearTheIndexWithoutForcingARun) {
    settings().set("mailIndexLastSeenRowid", 123456);
    const auto answer = json(post("/api/v1/mail/setup", R"({"mail_root":")" + folder->mailRoot.string() +
                                                            R"(","clear_index":true,"enable":false})"));
    EXPECT_EQ(answer["cleared_index"], true);
    EXPECT_EQ(indexedRows(), 0);
    // The cursor goes back to zero as with clear-index, but no forced run is stored.
    EXPECT_EQ(storedSettings()["mailIndexLastSeenRowid"], 0);
    EXPECT_FALSE(storedSettings().contains("mailIndexForceRunOnce"));
}

TEST_F(MailControlEndpointsTest, reindexAsksForAForcedRunAndRestartsOnlyForTrue) {
    // Only the restart depends on the parameter: "yes" counts as false, yet the run is still
    // triggered and the flag stored.
    EXPECT_EQ(json(post("/api/v1/mail/reindex?restart=yes")).dump(), R"({"triggered":true,"restart":false})");
    EXPECT_EQ(storedSettings()["mailIndexForceRunOnce"], true);
    EXPECT_TRUE(host->indexer().hasPollTimer());
    EXPECT_EQ(json(post("/api/v1/mail/reindex?restart=true")).dump(), R"({"triggered":true,"restart":true})");
    EXPECT_TRUE(host->indexer().hasPollTimer());
}

TEST_F(MailControlEndpointsTest, theSchemaShowsTablesWithTypedColumnsAndOneMessage) {
    const auto schema = getJson("/api/v1/mail/schema");
    EXPECT_EQ(keysOf(schema), (std::vector<std::string>{"tables", "sample_row"}));
    const auto& columns = schema["tables"]["mailboxes"];
    // A column is listed as its name with the declared type in brackets, and a sample value as
    // text with its type in front, as in "Int64: 1".
    EXPECT_NE(std::find(columns.begin(), columns.end(), "url (TEXT)"), columns.end());
    EXPECT_EQ(schema["sample_row"]["ROWID"], "Int64: 1");
}

TEST_F(MailControlEndpointsTest, theLedgerIsCountedListedRetriedAndCleanedUp) {
    {
        platform::ManualClock longAgo; // 2023: beyond every clean-up age
        mail::MailFtsSqlite old(longAgo);
        // The first entry has neither a row number nor a reason, the second has both, so the
        // listing further down shows which fields are left out when nothing is stored.
        old.markFailed("<stale-1@example.de>", std::nullopt, std::nullopt);
        old.markFailed("<stale-2@example.de>", 77, "noEmlx");
    }
    const auto before = getJson("/api/v1/mail/index-status");
    EXPECT_EQ(keysOf(before), (std::vector<std::string>{"total", "success", "empty", "failed", "pending",
                                                         "office_attachments_pending", "office_attachments_indexed",
                                                         "cloud_service_ready"}));
    EXPECT_EQ(before["failed"], 2);
    // The four states must add up to the total; the 2 stands for the failed entries just written.
    EXPECT_EQ(before["total"], before["success"].get<int>() + before["empty"].get<int>() + 2 +
                                   before["pending"].get<int>());
    EXPECT_EQ(before["cloud_service_ready"], false);

    // Limits below 1 are raised to 1. An empty `status` matches nothing instead of lifting the
    // filter. The last target decodes to `failed' OR '1'='1`, which must be compared as a plain
    // value: as part of the SQL text it would match every row.
    const std::pair<const char*, std::size_t> lists[] = {
        {"/api/v1/mail/incomplete?status=failed", 2}, {"/api/v1/mail/incomplete?limit=0", 1},
        {"/api/v1/mail/incomplete?limit=-3", 1},      {"/api/v1/mail/incomplete?status=", 0},
        {"/api/v1/mail/incomplete?status=failed%27%20OR%20%271%27%3D%271", 0},
    };
    for (const auto& [target, count] : lists) EXPECT_EQ(getJson(target)["items"].size(), count) << target;
    const auto success = getJson("/api/v1/mail/incomplete?status=success&limit=abc");
    // A limit that is no number falls back to 50, so the count is 50 or, with fewer successful
    // mails, their number.
    EXPECT_EQ(success["count"], std::min<std::int64_t>(50, before["success"]));
    const auto failed = getJson("/api/v1/mail/incomplete?status=failed")["items"];
    // Keyed by id because both entries have the same attempt time, so their order in the list
    // should not matter to the test.
    std::map<std::string, std::string> byId;
    for (const auto& item : failed) byId[item["external_id"]] = item.dump();
    EXPECT_EQ(byId["<stale-1@example.de>"], R"({"external_id":"<stale-1@example.de>","index_status":"failed",)"
                                            R"("attempt_count":1,"last_attempted_at":1700000000.0})");
    EXPECT_EQ(byId["<stale-2@example.de>"], R"({"external_id":"<stale-2@example.de>","index_status":"failed",)"
                                            R"("attempt_count":1,"last_attempted_at":1700000000.0,)"
                                            R"("error_reason":"noEmlx","envelope_rowid":77})");

    const auto retried = json(post("/api/v1/mail/retry-incomplete"));
    // Retrying moves both failed entries to pending: failed drops from 2 to 0 and pending grows by
    // the same 2.
    EXPECT_EQ(retried["failed"], 0);
    EXPECT_EQ(retried["pending"], before["pending"].get<int>() + 2);
    EXPECT_EQ(storedSettings()["mailIndexForceRunOnce"], true);
    EXPECT_TRUE(host->indexer().hasPollTimer());

    {
        // The retry has just turned both entries into pending ones, so they are marked as failed
        // again, with the old time, to give the clean-up something to remove.
        platform::ManualClock longAgo;
        mail::MailFtsSqlite old(longAgo);
        old.markFailed("<stale-1@example.de>", std::nullopt, std::nullopt);
        old.markFailed("<stale-2@example.de>", 77, "noEmlx");
    }
    EXPECT_EQ(json(post("/api/v1/mail/cleanup-stale")).dump(), R"({"removed":2})");
    // The second call finds nothing left, so repeating the clean-up does no harm.
    EXPECT_EQ(json(post("/api/v1/mail/cleanup-stale")).dump(), R"({"removed":0})");
}

TEST_F(MailControlEndpointsTest, cloudJobsAreListedWithCountsAndSteered) {
    mail::MailCloudJobsSqlite jobs;
    // Seven jobs in all: these three and the unnamed one stay pending, one is polling and two have
    // failed, which gives the 4, 1 and 2 expected below.
    for (int i = 0; i < 3; ++i) jobs.enqueue("<m8@example.de>", "Angebot" + std::to_string(i) + ".docx", 100, "s");
    const auto unnamed = *jobs.enqueue("<m8@example.de>", std::nullopt, 5, "s");
    const auto polling = *jobs.enqueue("<m8@example.de>", "Liste.xlsx", 7, "s");
    jobs.markPolling(polling, "kv-1");
    // Both jobs are queued while the list is built, before the first one is marked as failed.
    for (const auto id : {*jobs.enqueue("<m1@example.de>", "a.doc", 1, "s"), *jobs.enqueue("<m1@example.de>", "b.doc", 1, "s")})
        jobs.markFailed(id, "upload");
    jobs.update(unnamed, mail::MailCloudJobStatus::pending, std::nullopt);

    const auto all = getJson("/api/v1/mail/cloud-jobs");
    EXPECT_EQ(keysOf(all), (std::vector<std::string>{"count", "items", "counts", "cloud_ready"}));
    EXPECT_EQ(all["count"], 7);
    EXPECT_EQ(all["counts"].dump(), R"({"pending":4,"uploading":0,"polling":1,"downloaded":0,"merged":0,"failed":2,)"
                                    R"("not_supported":0})");
    EXPECT_EQ(all["cloud_ready"], false);
    for (const auto& item : all["items"]) {
        if (item["job_local_id"] == unnamed) {
            // A job without attachment name, remote id or error leaves those keys out instead of
            // sending null.
            EXPECT_EQ(keysOf(item), (std::vector<std::string>{"job_local_id", "external_id", "attachment_size", "status",
                                                              "attempt_count", "created_at", "updated_at"}));
        }
        if (item["job_local_id"] == polling) {
            EXPECT_EQ(item["kelvane_job_id"], "kv-1");
        }
    }
    // An unknown status, including one in the wrong case such as "notsupported", is ignored and
    // lists all 7 jobs, whereas the ledger's list answers an empty status with nothing. Limits
    // below 1 become 1, and "x" falls back to a default that has room for all 7.
    const std::pair<const char*, int> lists[] = {
        {"/api/v1/mail/cloud-jobs?status=failed", 2},   {"/api/v1/mail/cloud-jobs?status=notsupported", 7},
        {"/api/v1/mail/cloud-jobs?status=bogus", 7},    {"/api/v1/mail/cloud-jobs?limit=0", 1},
        {"/api/v1/mail/cloud-jobs?limit=-1", 1},        {"/api/v1/mail/cloud-jobs?limit=1000", 7},
        {"/api/v1/mail/cloud-jobs?limit=x", 7},
    };
    for (const auto& [target, count] : lists) EXPECT_EQ(getJson(target)["count"], count) << target;
    // `count` follows the filter and the limit, but `counts` covers the whole table: with only
    // failed jobs listed, 4 pending ones are still reported.
    EXPECT_EQ(getJson("/api/v1/mail/cloud-jobs?status=failed")["counts"]["pending"], 4);

    // The order of the three actions matters. Cancel takes the 4 pending jobs and asks for no
    // cloud pass; run after the retry, it would also take the 2 jobs that the retry puts back to
    // pending.
    EXPECT_EQ(json(post("/api/v1/mail/cloud-jobs/cancel")).dump(), R"({"action":"cancel","affected":4})");
    EXPECT_EQ(host->cloudPasses, 0);
    // Affects the 2 failed jobs only: the cancelled ones are not revived, as the final count of 4
    // not supported confirms.
    EXPECT_EQ(json(post("/api/v1/mail/cloud-jobs/retry")).dump(), R"({"action":"retry","affected":2})");
    EXPECT_EQ(host->cloudPasses, 1);
    EXPECT_EQ(json(post("/api/v1/mail/cloud-jobs/tick")).dump(), R"({"action":"tick","affected":1})");
    EXPECT_EQ(host->cloudPasses, 2);
    // The test's host only counts the passes it is asked for, so no job moves on by itself: the 2
    // retried jobs are still pending and the polling one is untouched.
    const auto after = getJson("/api/v1/mail/cloud-jobs")["counts"];
    EXPECT_EQ(after["not_supported"], 4);
    EXPECT_EQ(after["pending"], 2);
    EXPECT_EQ(after["polling"], 1);
    // The filter wants the spelling "notSupported", although the same state appears as
    // `not_supported` among the counts.
    EXPECT_EQ(getJson("/api/v1/mail/cloud-jobs?status=notSupported")["items"][0]["error_reason"], "user cancelled");
}

} // namespace
} // namespace trovix::api
