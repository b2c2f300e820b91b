// The mail database file: its location and schema, the upgrade of files
// written by earlier versions (checked with SQL on the file), damaged files,
// an object without connection, the row key and use from several threads.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <thread>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;

// Gives one string per entry of sqlite_master, made of type, name and SQL text, sorted by name.
// Two files or two moments with the same schema give equal lists whatever the order in which the
// entries were created.
std::vector<std::string> schemaOf(SQLite::Database& db) {
    std::vector<std::string> entries;
    // SQLite keeps no SQL text for the indexes it makes itself, for example for a TEXT PRIMARY
    // KEY, and joining NULL with || makes the whole string NULL. COALESCE keeps the type and name
    // of such entries.
    SQLite::Statement query(db, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                                "ORDER BY name");
    while (query.executeStep()) entries.push_back(query.getColumn(0).getString());
    return entries;
}

// The folder must exist when this is called, since directory_iterator throws on a missing one. The
// order of the result is unspecified, so callers check the count before they use an element.
std::vector<std::filesystem::path> setAsideFiles() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(mailIndexDirectory()))
        if (entry.path().filename().string().starts_with(std::string(mailFtsFileName) + ".corrupt-"))
            found.push_back(entry.path());
    return found;
}

TEST_F(MailFtsTest, aNewFileGetsTheWholeSchemaInTheMailIndexFolder) {
    const auto store = openStore();
    ASSERT_TRUE(store->isOpen());
    EXPECT_EQ(store->fileUrl(), home.home() / ".local/share/trovix/MailIndex/mail_fts_v9.sqlite");
    auto db = inspect();
    std::vector<std::string> names;
    // The second pattern hides the tables FTS4 keeps behind mailFtsVirtualTable. An underscore in
    // LIKE stands for exactly one character, so the name must go on after "mailFtsVirtualTable" to
    // be hidden, and the table itself stays in the list.
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                                "'mailFtsVirtualTable_%' ORDER BY name");
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    EXPECT_THAT(names, ElementsAre("idx_appendix_externalId", "idx_attachments_state", "idx_content_dateReceived",
                                   "idx_copies_externalId", "idx_meta_attachmentScan", "idx_meta_envelopeRowid",
                                   "idx_meta_status", "mailFtsAppendix", "mailFtsAttachments", "mailFtsCopies",
                                   "mailFtsIndexState", "mailFtsMeta", "mailFtsPunctuation", "mailFtsSubstringQueue",
                                   "mailFtsSubstringState", "mailFtsSubstrings", "mailFtsSubstrings_config",
                                   "mailFtsSubstrings_data", "mailFtsSubstrings_delete", "mailFtsSubstrings_idx",
                                   "mailFtsSubstrings_insert", "mailFtsSubstrings_update", "mailFtsTextsToReread",
                                   "mailFtsVirtualTable", "mailFtsWordState", "mailFtsWordTrigrams",
                                   "mailFtsWordTrigrams_config", "mailFtsWordTrigrams_data", "mailFtsWordTrigrams_idx",
                                   "mailFtsWords", "mailFtsWords_insert"));
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    // Opening does not record a content format, not even for a new file. Only migrateContentFormat
    // raises user_version.
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 0);
    EXPECT_FALSE(store->wasRecreated());
}

TEST_F(MailFtsTest, openingAFileWithTheFullSchemaChangesNothing) {
    {
        const auto store = openStore();
        store->upsertBatch({mailItem("<a@example.org>", "Hello")});
        store->markSuccess("<a@example.org>", 1.5e9, 42, std::nullopt);
    }
    auto before = inspect();
    const auto schema = schemaOf(before);
    clock.advance(std::chrono::hours(1));
    const auto store = openStore();
    auto after = inspect();
    EXPECT_EQ(schemaOf(after), schema);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsMeta"), 1);
    // The clock moved on by 3600 seconds after markSuccess, so the row must still carry the
    // earlier time. A second open that wrote the ledger row again would leave the later time here.
    EXPECT_EQ(scalar("SELECT lastAttemptedAt FROM mailFtsMeta"), static_cast<std::int64_t>(now() - 3600));
}

// A file of an earlier version: full-text rows without ledger rows (one mail
// with two rows), a ledger without attachmentScan, and content in the earlier
// layout, with and without the appended text it came from.
void writeLegacyFile(const std::filesystem::path& file) {
    // Runs before any store has opened the file, so the folder does not exist yet, and SQLite
    // creates a file but not its folder.
    std::filesystem::create_directories(file.parent_path());
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE VIRTUAL TABLE mailFtsVirtualTable USING fts4(content, externalId, subject, sender, mailbox, "
            "dateSent, dateReceived, contentHash)");
    db.exec("CREATE TABLE mailFtsMeta (externalId TEXT PRIMARY KEY, indexStatus TEXT NOT NULL, attemptCount "
            "INTEGER NOT NULL DEFAULT 0, emlxMtime REAL, lastAttemptedAt REAL NOT NULL, errorReason TEXT, "
            "envelopeRowid INTEGER)");
    db.exec("CREATE TABLE mailFtsAppendix (id INTEGER PRIMARY KEY AUTOINCREMENT, externalId TEXT NOT NULL, "
            "text TEXT NOT NULL, createdAt REAL NOT NULL)");
    auto row = [&](const std::string& externalId, const std::string& content) {
        SQLite::Statement insert(db, "INSERT INTO mailFtsVirtualTable (externalId, subject, content, dateReceived, "
                                     "contentHash) VALUES (?, 'Legacy', ?, 1.6e9, ?)");
        insert.bind(1, externalId);
        insert.bind(2, content);
        insert.bind(3, MailFtsSqlite::rowKey(externalId));
        insert.exec();
    };
    row("<a@example.org>", "Alpha body");
    // The second full-text row has the same externalId and the same key as the first. The upgrade
    // must turn the two into one ledger row, because externalId is the primary key there.
    row("<a@example.org>", "Alpha body again");
    row("<b@example.org>", "Bravo body");
    // The earlier layout: each page of appended text starts with a "[name page n]" line, and \x1E
    // stands only between pages. The matching appendix row below has a line feed where this
    // content has \x1E.
    row("<c@example.org>", "Charlie body\n\n[scan.pdf page 1]\nScanned words\n\x1E[scan.pdf page 2]\nMore words\n");
    // Text of the mail itself that merely resembles a page heading. It has no appendix row, and
    // the migration must leave it as it is.
    row("<d@example.org>", "Quoted [report page 3]\nline");
    // The only mail that already has a ledger row. Its values differ from what the backfill
    // writes, so an overwritten row would show.
    db.exec("INSERT INTO mailFtsMeta VALUES ('<b@example.org>', 'failed', 3, 1.4e9, 1.5e9, 'upsert failed', 7)");
    db.exec("INSERT INTO mailFtsAppendix (externalId, text, createdAt) VALUES ('<c@example.org>', "
            "'[scan.pdf page 1]\nScanned words\n\n[scan.pdf page 2]\nMore words\n', 1.6e9)");
}

TEST_F(MailFtsTest, aLegacyFileGainsItsLedgerRowsTheScanColumnAndTheCurrentContentFormat) {
    writeLegacyFile(databaseFile());
    auto store = openStore();
    ASSERT_TRUE(store->isOpen());
    {
        auto db = inspect();
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('mailFtsMeta') "
                                "WHERE name = 'attachmentScan'")
                      .getInt(),
                  1);
        // Every nullable column goes through COALESCE, as a single NULL would turn the whole
        // joined row into NULL.
        SQLite::Statement meta(db, "SELECT externalId || '|' || indexStatus || '|' || attemptCount || '|' || "
                                   "lastAttemptedAt || '|' || COALESCE(emlxMtime, '-') || '|' || "
                                   "COALESCE(errorReason, '-') || '|' || COALESCE(envelopeRowid, '-') || '|' || "
                                   "attachmentScan FROM mailFtsMeta ORDER BY externalId");
        std::vector<std::string> rows;
        while (meta.executeStep()) rows.push_back(meta.getColumn(0).getString());
        EXPECT_THAT(rows, ElementsAre("<a@example.org>|success|0|1700000000.0|-|-|-|0",
                                      "<b@example.org>|failed|3|1500000000.0|1400000000.0|upsert failed|7|0",
                                      "<c@example.org>|success|0|1700000000.0|-|-|-|0",
                                      "<d@example.org>|success|0|1700000000.0|-|-|-|0"));
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 0);
    }
    // All four rows have attachmentScan 0, yet three are counted: a failed mail does not count as
    // waiting for a scan.
    EXPECT_EQ(store->mailsWithoutAttachmentScanCount(), 3);

    EXPECT_EQ(store->migrateContentFormat(0.2), 1);
    EXPECT_EQ(scalar("PRAGMA user_version"), MailFtsSqlite::contentFormatVersion);
    // The heading lines are gone and \x1E now precedes every page, the first included. In such
    // literals the letter after \x1E must not be a hex digit: "S" and "M" end the escape, while a
    // page starting with "A" to "F" would be swallowed by it.
    EXPECT_EQ(store->find("<c@example.org>")->content, "Charlie body\n\n\x1EScanned words\n\n\x1EMore words");
    EXPECT_EQ(store->find("<d@example.org>")->content, "Quoted [report page 3]\nline");
    EXPECT_EQ(store->migrateContentFormat(0.2), 0);

    // Opened again: no second column, no second backfill.
    store = openStore();
    ASSERT_TRUE(store->isOpen());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('mailFtsMeta') WHERE name = 'attachmentScan'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsMeta"), 4);
}

TEST_F(MailFtsTest, aMigrationWithoutCandidatesOnlyRecordsTheFormat) {
    const auto store = openStore();
    store->upsertBatch({mailItem("<a@example.org>", "Plain text")});
    EXPECT_EQ(store->migrateContentFormat(0.2), 0);
    EXPECT_EQ(scalar("PRAGMA user_version"), MailFtsSqlite::contentFormatVersion);
}

// The expected keys are written out as numbers, so a change of byte order or length fails here.
// writeLegacyFile calls rowKey itself and would not notice it.
TEST_F(MailFtsTest, theRowKeyIsTheLittleEndianStartOfTheSha256Digest) {
    // SHA-256 of no bytes starts e3 b0 c4 42 98 fc 1c 14.
    EXPECT_EQ(MailFtsSqlite::rowKey(""), 0x141cfc9842c4b0e3);
    // SHA-256("abc") starts ba 78 16 bf 8f 01 cf ea: a negative key.
    EXPECT_EQ(MailFtsSqlite::rowKey("abc"), static_cast<std::int64_t>(0xeacf018fbf1678baULL));
}

// Each case damages the file in its own way before the first open in this
// process; the file is set aside and an empty database takes its place.
struct DamageCase {
    // Becomes part of the test name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    std::string label;
    std::function<void(const std::filesystem::path&)> damage;
};

// Keeps the first 4096 bytes, SQLite's default page size, so the header still names a database and
// the damage shows only when later pages are read. The file must be larger than that: the unsigned
// subtraction would wrap to a huge length for a smaller one.
void overwriteAfterFirstPage(const std::filesystem::path& file) {
    const auto size = std::filesystem::file_size(file);
    // Opening for both reading and writing keeps the existing bytes; writing alone would truncate
    // the file.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4096);
    out << std::string(size - 4096, '\xAB');
}

class MailFtsDamageTest : public MailFtsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MailFtsDamageTest, aDamagedFileIsSetAsideAndAnEmptyOneTakesItsPlace) {
    std::filesystem::create_directories(mailIndexDirectory());
    GetParam().damage(databaseFile());
    // Measured before the store opens the file, so that the comparison below shows the old file
    // was kept at full length.
    const auto damagedBytes = std::filesystem::file_size(databaseFile());

    const auto store = openStore();
    ASSERT_TRUE(store->isOpen());
    EXPECT_TRUE(store->wasRecreated());
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(aside.front()), damagedBytes);
    EXPECT_TRUE(store->recent(10).empty());
    EXPECT_THAT(store->upsertBatch({mailItem("<new@example.org>", "Fresh start")}), ElementsAre(true));
    EXPECT_EQ(store->find("<new@example.org>")->content, "Fresh start");
}

INSTANTIATE_TEST_SUITE_P(
    Files, MailFtsDamageTest,
    ::testing::Values(DamageCase{"notADatabase",
                                 [](const std::filesystem::path& file) {
                                     // No SQLite header at all, so the file is not recognised as a
                                     // database.
                                     std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
                                 }},
                      DamageCase{"damagedPages",
                                 [](const std::filesystem::path& file) {
                                     {
                                         // The inner block closes the connection before the pages
                                         // are overwritten, so the file is complete by then.
                                         SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                                         db.exec("CREATE TABLE filler (text TEXT)");
                                         // 200 rows of 1000 characters, about 200 kB, so nearly
                                         // all of the data lies beyond the first page.
                                         db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                 "WHERE i < 200) INSERT INTO filler "
                                                 "SELECT printf('%.1000c', 'x') FROM n");
                                     }
                                     overwriteAfterFirstPage(file);
                                 }}),
    [](const auto& info) { return info.param.label; });

TEST_F(MailFtsTest, aStatementThatFindsTheFileDamagedReplacesItAndOtherObjectsFollow) {
    {
        // The writer closes before the damage is done. When the last connection closes, SQLite
        // moves the write-ahead log into the main file; rows still in the log would escape the
        // overwriting.
        const auto writer = openStore();
        std::vector<MailFtsSqlite::UpsertItem> items;
        for (int i = 0; i < 300; ++i)
            items.push_back(mailItem("<m" + std::to_string(i) + "@example.org>",
                                     "Quarterly report " + std::string(800, 'q') + " number " + std::to_string(i)));
        writer->upsertBatch(items);
    }
    const auto finder = openStore();
    const auto other = openStore();
    // Both objects keep the statements of a search prepared on the old file.
    EXPECT_EQ(finder->search("number", 10, false, true).size(), 10u);
    EXPECT_EQ(other->search("number", 10, false, true).size(), 10u);
    overwriteAfterFirstPage(databaseFile());

    // All 300 mails contained "report", so an empty result comes from the damage and not from a
    // word without matches.
    EXPECT_TRUE(finder->search("report", 10, false, false).empty());
    EXPECT_TRUE(finder->wasRecreated());
    EXPECT_EQ(setAsideFiles().size(), 1u);
    EXPECT_TRUE(finder->recent(10).empty());

    // The other object moves to the new file at its next operation.
    EXPECT_THAT(other->upsertBatch({mailItem("<after@example.org>", "Written after the repair")}), ElementsAre(true));
    // Only the object that replaced the file reports it; one that merely moves to the new file
    // does not.
    EXPECT_FALSE(other->wasRecreated());
    ASSERT_TRUE(finder->find("<after@example.org>"));
    EXPECT_EQ(finder->recent(10).size(), 1u);
    // "number" repeats the search prepared on the old file, which must now run on the new one, and
    // "repair" shows that both objects read the same new row.
    for (const auto& store : {finder.get(), other.get()}) {
        EXPECT_TRUE(store->search("number", 10, false, true).empty());
        EXPECT_EQ(store->search("repair", 10, false, true).size(), 1u);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsVirtualTable"), 1);
}

TEST_F(MailFtsTest, withoutAConnectionEveryOperationReturnsItsEmptyResultAndFindOpensAgain) {
    std::filesystem::create_directories(mailIndexDirectory().parent_path());
    // A plain file under the folder's name keeps the folder from being created, so opening fails.
    std::ofstream(mailIndexDirectory()) << "a file where the folder belongs";
    const auto store = openStore();
    EXPECT_FALSE(store->isOpen());
    EXPECT_FALSE(store->envelopeRowid("<a@example.org>"));
    EXPECT_FALSE(store->loadAllMeta());
    EXPECT_FALSE(store->actionableIncompleteCount());
    EXPECT_EQ(store->statusCounts(), MailStatusCounts{});
    EXPECT_FALSE(store->recordCopiesBatch({{1, "<a@example.org>", std::nullopt, true}}));
    // Without a connection the list is empty rather than holding one false per item, so a caller
    // must check its size before reading an item's result.
    EXPECT_TRUE(store->upsertBatch({mailItem("<a@example.org>", "x")}).empty());
    EXPECT_FALSE(store->appendContent("<a@example.org>", "x"));
    EXPECT_TRUE(store->search("x", 10, false, true).empty());
    EXPECT_FALSE(store->count("report"));
    EXPECT_EQ(store->getIndexState(), MailIndexState{});
    EXPECT_EQ(store->migrateContentFormat(0.2), 0);

    std::filesystem::remove(mailIndexDirectory());
    std::vector<std::thread> finders;
    // The mail is not in the new, empty database, so find still returns nothing, but it opens the
    // connection on the way. Four threads may attempt this at the same time.
    for (int i = 0; i < 4; ++i) finders.emplace_back([&] { EXPECT_FALSE(store->find("<a@example.org>")); });
    for (auto& finder : finders) finder.join();
    EXPECT_TRUE(store->isOpen());
    EXPECT_THAT(store->upsertBatch({mailItem("<a@example.org>", "now written")}), ElementsAre(true));
}

TEST_F(MailFtsTest, oneObjectServesSeveralThreadsAtOnce) {
    const auto store = openStore();
    constexpr int writers = 3;
    constexpr int batches = 20;
    std::vector<std::thread> threads;
    // The lambda takes w by value, since the loop changes it while the threads run. Writer, batch
    // and item number make each id unique, so no upsert replaces another's mail.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int b = 0; b < batches; ++b) {
                std::vector<MailFtsSqlite::UpsertItem> items;
                for (int i = 0; i < 5; ++i) {
                    const auto id = "<w" + std::to_string(w) + "b" + std::to_string(b) + "i" + std::to_string(i) + ">";
                    items.push_back(mailItem(id, "threaded words " + id));
                }
                EXPECT_THAT(store->upsertBatch(items), ElementsAre(true, true, true, true, true));
                // Marks only the first of the five mails, which gives 20 successes per writer and
                // 60 in all.
                store->markSuccess(items.front().externalId, std::nullopt, b, std::nullopt);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            // A batch commits as a whole: a search never sees part of one.
            const auto found = store->search("threaded", 1000, false, false).size();
            EXPECT_EQ(found % 5, 0u);
            // The mail may not be written yet, so the result is not checked; the call only adds
            // reads beside the writes.
            store->find("<w0b0i0>");
            // Opens and closes a connection of its own on each of the 40 turns, so opening must
            // also succeed while the writers are at work.
            MailFtsSqlite another(clock);
            EXPECT_TRUE(another.isOpen());
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store->count("threaded"), writers * batches * 5);
    EXPECT_EQ(store->statusCounts().success, writers * batches);
}

} // namespace
} // namespace trovix::mail
