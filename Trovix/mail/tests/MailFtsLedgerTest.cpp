// The ledgers of the mail database: status rows and their retry rules, the
// copies of each mail with the clean-ups that follow from them, and the
// index state row.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Gives each test an open store on a fresh home and a clock that moves only when told to. The
// tests drive the status, copies and state tables through the store; execute() and inspect() reach
// the same file over a second connection, to plant rows of a chosen age or status and to look at
// the raw columns.
class MailFtsLedgerTest : public MailFtsTest {
protected:
    void SetUp() override { store = openStore(); }

    // The connection lives only for this call, so it is closed again before the store next touches
    // the file.
    void execute(const std::string& sql) {
        auto db = inspect();
        db.exec(sql);
    }

    // Keeps the order of the records, which lets a test check the sorting with ElementsAre or
    // ignore it with UnorderedElementsAre.
    std::vector<std::string> externalIds(const std::vector<MailMetaRecord>& records) {
        std::vector<std::string> ids;
        for (const auto& record : records) ids.push_back(record.externalId);
        return ids;
    }

    std::unique_ptr<MailFtsSqlite> store;
};

// --- Status ledger -------------------------------------------------------------------

TEST_F(MailFtsLedgerTest, unsuccessfulAttemptsCountUpToTheLimitAndSuccessResetsThem) {
    // Each empty result adds one attempt. Up to the fourth the mail still counts as work to do;
    // with the fifth it drops out of that count, though its row remains.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        store->markEmpty("<a@x>", std::nullopt, std::nullopt, "no emlx yet");
        EXPECT_EQ(store->loadAllMeta()->at("<a@x>").attemptCount, attempt);
        EXPECT_EQ(store->actionableIncompleteCount(), attempt < 5 ? 1 : 0) << "after attempt " << attempt;
    }
    // A failure continues the same counter, from 5 to 6. Only success sets it back to 0, and here
    // it clears the reason as well.
    store->markFailed("<a@x>", std::nullopt, "upsert failed");
    EXPECT_EQ(store->loadAllMeta()->at("<a@x>").attemptCount, 6);
    store->markSuccess("<a@x>", std::nullopt, std::nullopt, std::nullopt);
    const auto record = store->loadAllMeta()->at("<a@x>");
    EXPECT_EQ(record.indexStatus, "success");
    EXPECT_EQ(record.attemptCount, 0);
    EXPECT_FALSE(record.errorReason);
}

TEST_F(MailFtsLedgerTest, aMarkWithoutFileTimeOrRowidKeepsTheStoredOnes) {
    store->markEmpty("<a@x>", 1.5e9, 42, "body empty");
    clock.advance(std::chrono::seconds(10));
    // Passing no file time and no rowid means "unknown", not "clear": 1.5e9 and 42 survive.
    // Status, reason and attempt time are replaced, and the attempt count goes on to 2.
    store->markFailed("<a@x>", std::nullopt, "upsert failed");
    EXPECT_EQ(store->loadAllMeta()->at("<a@x>"),
              (MailMetaRecord{"<a@x>", "failed", 2, 1.5e9, now(), "upsert failed", 42}));
    // A given file time does replace the stored one, while the rowid is again kept. A success may
    // carry a reason, here "summary only", without counting as an attempt.
    store->markSuccess("<a@x>", 1.6e9, std::nullopt, "summary only");
    EXPECT_EQ(store->loadAllMeta()->at("<a@x>"),
              (MailMetaRecord{"<a@x>", "success", 0, 1.6e9, now(), "summary only", 42}));
    EXPECT_EQ(store->envelopeRowid("<a@x>"), 42);
    EXPECT_FALSE(store->envelopeRowid("<unknown@x>"));
}

TEST_F(MailFtsLedgerTest, countsAndListsReadTheRowsByStatus) {
    EXPECT_EQ(store->statusCounts(), MailStatusCounts{});
    EXPECT_THAT(*store->loadAllMeta(), IsEmpty());
    store->markSuccess("<s1@x>", std::nullopt, 1, std::nullopt);
    // Gives the two successes different attempt times, so that the list below can show the newest
    // first.
    clock.advance(std::chrono::seconds(1));
    store->markSuccess("<s2@x>", std::nullopt, 2, std::nullopt);
    store->markEmpty("<e@x>", std::nullopt, std::nullopt, "body empty");
    store->markFailed("<f@x>", 4, "upsert failed");
    // Plants two statuses the mark methods do not write here: a waiting mail, and one whose status
    // the code does not know.
    execute("INSERT INTO mailFtsMeta (externalId, indexStatus, lastAttemptedAt) VALUES ('<p@x>', 'pending', 0), "
            "('<odd@x>', 'unknown', 0)");
    // The unknown status falls into none of the four counts, yet the unfiltered list of incomplete
    // records below includes it, as that list takes whatever is not a success.
    EXPECT_EQ(store->statusCounts(), (MailStatusCounts{2, 1, 1, 1}));
    EXPECT_THAT(externalIds(store->incompleteRecords("success", 10)), ElementsAre("<s2@x>", "<s1@x>"));
    EXPECT_THAT(externalIds(store->incompleteRecords(std::nullopt, 10)),
                UnorderedElementsAre("<e@x>", "<f@x>", "<p@x>", "<odd@x>"));
    EXPECT_THAT(store->incompleteRecords("nothing like it", 10), IsEmpty());
    // Rowids come in ascending order; mails marked without one contribute nothing.
    EXPECT_THAT(store->knownEnvelopeRowids(), ElementsAre(1, 2, 4));
    // A predicate leaves out rows whose rowid it accepts; rows without rowid always count.
    EXPECT_EQ(store->actionableIncompleteCount([](std::int64_t rowid) { return rowid == 4; }), 3);
}

TEST_F(MailFtsLedgerTest, onlyMailsWhoseFileMayStillArriveAreRevivedAndOnlyWhileTheyStillQualify) {
    // Five attempts reach the limit, so this mail would not be tried again by itself. With four
    // attempts the next one is still retried anyway and needs no revival.
    for (int i = 0; i < 5; ++i) store->markEmpty("<five@x>", std::nullopt, std::nullopt, "no emlx yet");
    for (int i = 0; i < 4; ++i) store->markEmpty("<four@x>", std::nullopt, std::nullopt, "no emlx yet");
    store->markSuccess("<summary@x>", std::nullopt, std::nullopt, "summary only");
    store->markSuccess("<plain@x>", std::nullopt, std::nullopt, std::nullopt);
    // A success with the reason "summary only" also qualifies, because its file may yet arrive; a
    // plain success does not.
    EXPECT_THAT(externalIds(store->revivableRecords()), UnorderedElementsAre("<five@x>", "<summary@x>"));

    store->markSuccess("<summary@x>", std::nullopt, std::nullopt, std::nullopt); // indexed meanwhile
    // The ids may be out of date by the time they are used, so the conditions are tested again on
    // writing. Only '<five@x>' still meets them; it turns pending with 0 attempts and no reason,
    // and the two successes stay untouched.
    store->reviveForRetry({"<five@x>", "<summary@x>", "<plain@x>"});
    const auto meta = *store->loadAllMeta();
    EXPECT_EQ(meta.at("<five@x>").indexStatus, "pending");
    EXPECT_EQ(meta.at("<five@x>").attemptCount, 0);
    EXPECT_FALSE(meta.at("<five@x>").errorReason);
    EXPECT_EQ(meta.at("<summary@x>").indexStatus, "success");
    EXPECT_EQ(meta.at("<plain@x>").indexStatus, "success");

    store->markFailed("<failed@x>", std::nullopt, "upsert failed");
    // Unlike the revival, the reset asks neither for a reason nor for a number of attempts.
    // '<five@x>', '<four@x>' and '<failed@x>' are pending afterwards, which gives the 3 below.
    store->resetIncomplete();
    EXPECT_EQ(store->loadAllMeta()->at("<failed@x>").indexStatus, "pending");
    EXPECT_EQ(store->statusCounts(), (MailStatusCounts{2, 0, 0, 3}));
}

TEST_F(MailFtsLedgerTest, staleMailsGoWithEveryRowOfTheirs) {
    const double t = now();
    // Rows on either side of each limit, in seconds before now. An empty mail goes with 10
    // attempts and more than 30 days (2592000 s): 2592001 goes, 2591999 stays despite 12 attempts,
    // and 9 attempts stay at any age. A failed mail goes after more than 90 days (7776000 s), so
    // exactly 90 days stays.
    execute("INSERT INTO mailFtsMeta (externalId, indexStatus, attemptCount, lastAttemptedAt) VALUES "
            "('<old-empty@x>', 'empty', 10, " +
            std::to_string(t - 2592001) + "), ('<nine@x>', 'empty', 9, 0), ('<recent-empty@x>', 'empty', 12, " +
            std::to_string(t - 2591999) + "), ('<old-failed@x>', 'failed', 1, " + std::to_string(t - 7776001) +
            "), ('<ninety@x>', 'failed', 1, " + std::to_string(t - 7776000) + ")");
    // Gives the expired mail a row in each further table: text, appendix, copies and attachments.
    // The clean-up has to empty all of them, since rows left behind would belong to no mail.
    store->upsertBatch({mailItem("<old-failed@x>", "failed long ago")});
    store->appendContent("<old-failed@x>", "appended");
    store->recordCopiesBatch({{11, "<old-failed@x>", "INBOX", true}, {12, "<nine@x>", "INBOX", true}});
    store->syncAttachments("<old-failed@x>", {attachmentRef("2", "a.pdf")}, t);

    EXPECT_EQ(store->cleanupStaleMeta(), 2);
    EXPECT_THAT(externalIds(store->incompleteRecords(std::nullopt, 10)),
                UnorderedElementsAre("<nine@x>", "<recent-empty@x>", "<ninety@x>"));
    EXPECT_FALSE(store->find("<old-failed@x>"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAppendix"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAttachments"), 0);
    // Rowid 11 went with the expired mail; 12 belongs to '<nine@x>', which stays.
    EXPECT_THAT(store->coveredEnvelopeRowids(), ElementsAre(12));
}

TEST_F(MailFtsLedgerTest, oneCleanUpRemovesAtMostAThousandMails) {
    // Creates 1500 failed mails in one statement, all last tried at time 0 and therefore long
    // expired.
    execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
            "INSERT INTO mailFtsMeta (externalId, indexStatus, lastAttemptedAt) SELECT '<f' || i || '>', 'failed', 0 "
            "FROM n");
    // The first run stops at its limit of 1000, the second takes the remaining 500. A caller that
    // wants everything gone has to repeat the call until it returns 0.
    EXPECT_EQ(store->cleanupStaleMeta(), 1000);
    EXPECT_EQ(store->cleanupStaleMeta(), 500);
    EXPECT_EQ(store->cleanupStaleMeta(), 0);
}

// --- Copies ledger -------------------------------------------------------------------

TEST_F(MailFtsLedgerTest, aResolvedCopyIsNeverTakenBackByAnUnresolvedOne) {
    // One write to the copies ledger and the row it must leave behind. The steps build on each
    // other, because they all concern rowid 1 in the same database.
    struct Step {
        MailCopyEntry entry;
        std::string expected; ///< externalId|mailbox|resolved of rowid 1 afterwards
    };
    // The third step tries to put the placeholder back and changes neither id nor mailbox. The
    // fourth is resolved, so it does overwrite, even though its mailbox is unknown and erases
    // "INBOX".
    const Step steps[] = {
        {{1, "trovix-internal:rowid=1", "Archive", false}, "trovix-internal:rowid=1|Archive|0"},
        {{1, "<real@x>", "INBOX", true}, "<real@x>|INBOX|1"},
        {{1, "trovix-internal:rowid=1", "Archive", false}, "<real@x>|INBOX|1"},
        {{1, "<real@x>", std::nullopt, true}, "<real@x>|-|1"},
    };
    for (const auto& step : steps) {
        clock.advance(std::chrono::seconds(1));
        EXPECT_TRUE(store->recordCopiesBatch({step.entry}));
        auto db = inspect();
        // COALESCE is needed because joining with NULL in SQL gives NULL for the whole string; an
        // absent mailbox shows as "-".
        EXPECT_EQ(db.execAndGet("SELECT externalId || '|' || COALESCE(mailbox, '-') || '|' || resolved "
                                "FROM mailFtsCopies WHERE envelopeRowid = 1")
                      .getString(),
                  step.expected);
        // The time of the last sighting moves on in every step, including the one whose id and
        // mailbox were ignored.
        EXPECT_EQ(db.execAndGet("SELECT lastSeenAt FROM mailFtsCopies").getDouble(), now());
    }
}

TEST_F(MailFtsLedgerTest, aCopyBatchIsWrittenWholeOrNotAtAll) {
    EXPECT_TRUE(store->recordCopiesBatch({}));
    // Refuses the third row after two have been inserted. ABORT undoes only the failing statement,
    // so the first two disappear only if the store wraps the batch in a transaction and rolls it
    // back.
    execute("CREATE TRIGGER refuseThird BEFORE INSERT ON mailFtsCopies WHEN NEW.envelopeRowid = 3 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The failure is reported as false and does not reach the caller as an exception.
    EXPECT_FALSE(store->recordCopiesBatch(
        {{1, "<a@x>", "INBOX", true}, {2, "<b@x>", "INBOX", true}, {3, "<c@x>", "INBOX", true}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsCopies"), 0);
}

TEST_F(MailFtsLedgerTest, pruningDeletesEveryCopyOutsideTheKeptRowids) {
    std::vector<MailCopyEntry> entries;
    for (std::int64_t rowid = 1; rowid <= 1010; ++rowid) entries.push_back({rowid, "<a@x>", "INBOX", true});
    store->recordCopiesBatch(entries);
    // Ten of these rowids exist; 5000 has no copy and must do no harm. Of 1010 rows 1000 are
    // therefore deleted.
    const std::set<std::int64_t> keeping{3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 5000};
    EXPECT_EQ(store->pruneCopies(keeping), 1000);
    EXPECT_THAT(store->coveredEnvelopeRowids(), ElementsAre(3, 5, 7, 9, 11, 13, 15, 17, 19, 21));
    EXPECT_EQ(store->pruneCopies(keeping), 0);
    // An empty set keeps nothing: the call deletes all remaining copies instead of treating the
    // set as "no restriction".
    EXPECT_EQ(store->pruneCopies({}), 10);
}

TEST_F(MailFtsLedgerTest, mailsWithoutCopiesGoOnlyOnceAnyCopyWasRecorded) {
    store->upsertBatch({mailItem("<gone@x>", "gone"), mailItem("<kept@x>", "kept")});
    store->markSuccess("<gone@x>", std::nullopt, 1, std::nullopt);
    store->markSuccess("<kept@x>", std::nullopt, 2, std::nullopt);
    // While the copies ledger is empty it says nothing about which mails still exist, so nothing
    // is deleted. Otherwise a new or cleared ledger would wipe the whole index.
    EXPECT_EQ(store->deleteMessageIdsWithNoCopies(10), 0);
    EXPECT_EQ(store->statusCounts().success, 2);

    // A single recorded copy is enough to make the ledger count. From here on '<gone@x>', which
    // has none, is deleted together with its text and its status row.
    store->recordCopiesBatch({{2, "<kept@x>", "INBOX", true}});
    EXPECT_EQ(store->deleteMessageIdsWithNoCopies(10), 1);
    EXPECT_FALSE(store->find("<gone@x>"));
    EXPECT_TRUE(store->find("<kept@x>"));
    EXPECT_EQ(store->statusCounts().success, 1);
}

TEST_F(MailFtsLedgerTest, theCanonicalCopyIsTheLedgersOneElseTheSmallestResolvedRowid) {
    // A mail with its copies, each given as rowid and resolved flag, and the rowid expected as
    // canonical; none means the mail must be absent from the map.
    struct Case {
        std::string externalId;
        std::optional<std::int64_t> metaRowid; ///< none: no ledger row
        std::vector<std::pair<std::int64_t, bool>> copies;
        std::optional<std::int64_t> canonical;
    };
    // The rowid in the status ledger wins if it is a resolved copy, as 107 does over the smaller
    // 105. It loses when it is no copy at all (204) or an unresolved one (401); then the smallest
    // resolved rowid is taken, 205 and 403. With only unresolved copies there is no canonical one.
    const Case cases[] = {
        {"<named@x>", 107, {{105, true}, {107, true}, {109, true}}, 107},
        {"<other@x>", 204, {{205, true}, {207, true}, {209, true}}, 205},
        {"<noMeta@x>", std::nullopt, {{305, true}, {307, true}}, 305},
        {"<unresolvedNamed@x>", 401, {{401, false}, {403, true}}, 403},
        {"<unresolved@x>", std::nullopt, {{501, false}}, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.metaRowid) store->markSuccess(c.externalId, std::nullopt, c.metaRowid, std::nullopt);
        for (const auto& [rowid, resolved] : c.copies)
            store->recordCopiesBatch({{rowid, c.externalId, "INBOX", resolved}});
    }
    const auto canonical = store->canonicalRowids();
    for (const auto& c : cases) {
        const auto found = canonical.find(c.externalId);
        EXPECT_EQ(found == canonical.end() ? std::nullopt : std::optional(found->second), c.canonical) << c.externalId;
    }
    // An explicit choice is written to the status ledger and replaces the 204 stored there.
    store->setCanonicalRowid(209, "<other@x>");
    EXPECT_EQ(store->envelopeRowid("<other@x>"), 209);
}

TEST_F(MailFtsLedgerTest, theCopiesOfAMailListTheLedgersRowidFirst) {
    // Written in mixed order and with one unresolved copy. The list below includes that copy too
    // and sorts by rowid.
    store->recordCopiesBatch(
        {{99, "<a@x>", "Archive", true}, {17, "<a@x>", std::nullopt, false}, {42, "<a@x>", "INBOX", true}});
    EXPECT_THAT(store->copies("<a@x>"),
                ElementsAre(MailCopy{17, std::nullopt}, MailCopy{42, "INBOX"}, MailCopy{99, "Archive"}));
    // Once the status ledger names 42 that copy moves to the front, and the others keep their
    // ascending order behind it.
    store->markSuccess("<a@x>", std::nullopt, 42, std::nullopt);
    EXPECT_THAT(store->copies("<a@x>"),
                ElementsAre(MailCopy{42, "INBOX"}, MailCopy{17, std::nullopt}, MailCopy{99, "Archive"}));
}

TEST_F(MailFtsLedgerTest, placeholderMailsGoOnlyWhenARealIdHoldsTheirRowid) {
    // Only rowid 5 is held by a placeholder and a real id at once. The two placeholders on rowid 6
    // have no real id beside them, and the one named 7 has no rowid to compare, so these three
    // stay.
    store->markSuccess("trovix-internal:rowid=5", std::nullopt, 5, std::nullopt);
    store->markSuccess("<real@x>", std::nullopt, 5, std::nullopt);
    store->markSuccess("trovix-internal:rowid=6", std::nullopt, 6, std::nullopt);
    store->markSuccess("trovix-internal:rowid=6b", std::nullopt, 6, std::nullopt);
    store->markSuccess("trovix-internal:rowid=7", std::nullopt, std::nullopt, std::nullopt);
    store->upsertBatch({mailItem("trovix-internal:rowid=5", "placeholder text")});
    EXPECT_EQ(store->purgeOrphanPlaceholders(), 1);
    // The indexed text goes along with the status row, leaving 4 of the 5 status rows.
    EXPECT_FALSE(store->find("trovix-internal:rowid=5"));
    EXPECT_THAT(*store->loadAllMeta(), ::testing::SizeIs(4));
    EXPECT_EQ(store->purgeOrphanPlaceholders(), 0);
}

TEST_F(MailFtsLedgerTest, duplicateRowsOfAMailLeaveTheNewestAndMailboxesAreRewrittenPerMail) {
    store->upsertBatch({mailItem("<other@x>", "other")});
    auto db = inspect();
    for (const char* content : {"first", "second", "third"}) {
        // Inserts past the store, straight into the table, to get three rows for one mail. They
        // need the key that rowKey derives from the id, and all three share it.
        SQLite::Statement insert(db, "INSERT INTO mailFtsVirtualTable (externalId, content, mailbox, contentHash) "
                                     "VALUES ('<dup@x>', ?, 'Old', ?)");
        insert.bind(1, content);
        insert.bind(2, MailFtsSqlite::rowKey("<dup@x>"));
        insert.exec();
    }
    // Removes two of the three rows. The one inserted last survives, so a reader sees "third";
    // mails with a single row are left alone.
    EXPECT_EQ(store->deduplicateByExternalId(), 2);
    EXPECT_EQ(store->find("<dup@x>")->content, "third");
    EXPECT_EQ(store->deduplicateByExternalId(), 0);

    // The new mailbox comes first and the id second; both are strings, so swapped arguments would
    // compile. The result is the number of rows changed.
    EXPECT_EQ(store->updateMailbox("New", "<dup@x>"), 1);
    const auto mailboxes = store->ftsMailboxes();
    EXPECT_EQ(mailboxes.at("<dup@x>"), "New");
    EXPECT_EQ(mailboxes.at("<other@x>"), "imap://anna@mail.example/INBOX");
}

// --- Index state ------------------------------------------------------------------------

TEST_F(MailFtsLedgerTest, theIndexStateRowHoldsTheLastWrite) {
    EXPECT_EQ(store->getIndexState(), MailIndexState{});
    // The second write differs in each value and replaces the first completely; the table stays at
    // one row. The -3 shows that negative numbers survive storage.
    store->setIndexState(1, 2, false, "v8");
    store->setIndexState(-3, 4, true, "v9");
    EXPECT_EQ(store->getIndexState(), (MailIndexState{-3, 4, true, "v9"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsIndexState"), 1);
    // scalar() reads a whole number, so the clock value has to be cut to whole seconds as well.
    EXPECT_EQ(scalar("SELECT updatedAt FROM mailFtsIndexState"), static_cast<std::int64_t>(now()));

    // Any non-zero number is read as true, and NULL comes back as an absent value rather than as
    // 0.
    execute("UPDATE mailFtsIndexState SET fullyCovered = 2, fingerprintLo = NULL");
    EXPECT_EQ(store->getIndexState(), (MailIndexState{-3, std::nullopt, true, "v9"}));
    // Clearing the index takes the state row with it, and reading then gives the default state
    // again, as before the first write.
    EXPECT_TRUE(store->clearAll());
    EXPECT_EQ(store->getIndexState(), MailIndexState{});
}

} // namespace
} // namespace trovix::mail
