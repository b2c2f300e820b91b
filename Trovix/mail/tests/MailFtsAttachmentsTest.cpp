// The attachment ledger in the mail database: recording the attachment lists
// of mails, reading the records in part-id order, the scan backlog, counts
// and the clean-up of orphan rows.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives each test an open store on a fresh home. Changes normally go through the store, while
// states that the store would not write by itself are set with SQL over inspect(), a second
// connection to the same file; the store then reads them back. Being a member of the derived
// class, store is destroyed before the home and the clock of the base class.
class MailFtsAttachmentsTest : public MailFtsTest {
protected:
    void SetUp() override { store = openStore(); }

    // Flattens each record to "partId state attemptCount", for example "2 pending 0". The order of
    // the store is kept, so matching with ElementsAre checks the sorting too.
    std::vector<std::string> states(const std::string& externalId) {
        std::vector<std::string> list;
        for (const auto& record : store->attachments(externalId))
            list.push_back(record.partId + " " + std::string(rawValue(record.state)) + " " +
                           std::to_string(record.attemptCount));
        return list;
    }

    std::unique_ptr<MailFtsSqlite> store;
};

TEST_F(MailFtsAttachmentsTest, partsAreRecordedOnceAndAwaitedPartsBecomePendingWhenTheyArrive) {
    const auto missing = MailAttachmentRef::Source::missing();
    const auto file = MailAttachmentRef::Source::external("/mail/Attachments/5/3/scan.pdf");
    // A mail without attachments leaves no row behind, so the ledger cannot tell from its rows
    // that the mail was looked at.
    store->syncAttachments("<a@x>", {}, now());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAttachments"), 0);

    store->syncAttachments("<a@x>",
                           {attachmentRef("2", "report.pdf"),
                            attachmentRef("3", std::nullopt, missing, MailAttachmentKind::other, std::nullopt)},
                           now());
    // The source decides the first state: a part whose bytes are in the message can be worked on
    // at once, a missing one has to wait for its file.
    EXPECT_THAT(states("<a@x>"), ElementsAre("2 pending 0", "3 awaitingDownload 0"));
    auto db = inspect();
    // Sets attempt counts that differ from a fresh row, so that the second sync shows which of
    // them it keeps and which it resets.
    db.exec("UPDATE mailFtsAttachments SET state = 'done', attemptCount = 2 WHERE partId = '2'");
    db.exec("UPDATE mailFtsAttachments SET attemptCount = 4 WHERE partId = '3'");

    // Without this step both syncs would carry the same time and the check of firstSeenAt below
    // could not tell them apart.
    clock.advance(std::chrono::hours(1));
    const auto later = now();
    // The two parts swap roles. Part 2 is finished and now reported missing, yet it stays done
    // with its 2 attempts. Part 3 has arrived, so it turns pending and its 4 attempts fall back to
    // 0.
    store->syncAttachments("<a@x>", {attachmentRef("2", "report.pdf", missing), attachmentRef("3", "scan.pdf", file)},
                           later);
    EXPECT_THAT(states("<a@x>"), ElementsAre("2 done 2", "3 pending 0"));
    // The last record is part 3. Arrival also fills in what was unknown before: the name, the
    // size, and the kind, which changes from other to pdf. Only the first sighting keeps its old
    // time, one hour back.
    const auto scan = store->attachments("<a@x>").back();
    EXPECT_EQ(scan.name, "scan.pdf");
    EXPECT_EQ(scan.kind, MailAttachmentKind::pdf);
    EXPECT_EQ(scan.sizeBytes, 1000);
    EXPECT_EQ(scan.firstSeenAt, later - 3600);
}

TEST_F(MailFtsAttachmentsTest, recordsComeInPartIdOrderAndUnreadableRowsAreSkipped) {
    // Recorded out of order on purpose. Part ids are sorted number by number, so "1.2" comes
    // before "1.10"; a plain text comparison would put "1.10" first.
    store->syncAttachments(
        "<a@x>", {attachmentRef("1.10", "c.pdf"), attachmentRef("2", "d.pdf"), attachmentRef("1.2", "b.pdf")}, now());
    auto db = inspect();
    // Two rows with values the code has no name for. An unknown kind is read as other and the row
    // stays; an unknown state drops the row, so part 3 is absent below.
    db.exec("INSERT INTO mailFtsAttachments (externalId, partId, kind, state, firstSeenAt) VALUES "
            "('<a@x>', '1', 'spreadsheet', 'done', 5), ('<a@x>', '3', 'pdf', 'lost', 5)");
    db.exec("UPDATE mailFtsAttachments SET reason = 'pageLimit', text = 'words', pagesDone = 2, pagesTotal = 9, "
            "lastAttemptAt = 7.5, settingsHash = 11 WHERE partId = '1.2'");
    const auto records = store->attachments("<a@x>");
    std::vector<std::string> parts;
    for (const auto& record : records) parts.push_back(record.partId);
    EXPECT_THAT(parts, ElementsAre("1", "1.2", "1.10", "2"));
    EXPECT_EQ(records[0].kind, MailAttachmentKind::other);
    // Compares the whole record, including the columns written by the SQL above and the first-seen
    // time that the sync stored.
    EXPECT_EQ(records[1],
              (MailAttachmentRecord{"<a@x>", "1.2", "b.pdf", MailAttachmentKind::pdf, 1000,
                                    MailAttachmentState::pending, "pageLimit", "words", 2, 9, 0, 7.5, now()}));
    EXPECT_THAT(store->attachments("<other@x>"), IsEmpty());
}

TEST_F(MailFtsAttachmentsTest, countsAndTheScanBacklogReadTheLedgers) {
    EXPECT_THAT(store->attachmentStateCounts(), IsEmpty());
    store->syncAttachments("<a@x>", {attachmentRef("1", "a.pdf"), attachmentRef("2", "b.pdf")}, now());
    store->syncAttachments("<b@x>", {attachmentRef("1", "c.pdf", MailAttachmentRef::Source::missing())}, now());
    auto db = inspect();
    db.exec("UPDATE mailFtsAttachments SET state = 'done', text = 'x' WHERE externalId = '<a@x>' AND partId = '1'");
    db.exec("INSERT INTO mailFtsAttachments (externalId, partId, kind, state, firstSeenAt) VALUES "
            "('<b@x>', '9', 'pdf', 'unknown', 0)");
    // The row with the state 'unknown' appears under no key. The other three rows give one each:
    // part 2 of '<a@x>' pending, part 1 of '<b@x>' awaiting its download, part 1 of '<a@x>' done.
    EXPECT_EQ(store->attachmentStateCounts(),
              (std::map<MailAttachmentState, std::int64_t>{{MailAttachmentState::pending, 1},
                                                           {MailAttachmentState::awaitingDownload, 1},
                                                           {MailAttachmentState::done, 1}}));
    // Of the four rows only part 1 of '<a@x>' counts, the one that is done and has text.
    EXPECT_EQ(store->attachmentCounts(), 1);

    store->markSuccess("<a@x>", std::nullopt, 10, std::nullopt);
    store->markEmpty("<b@x>", std::nullopt, 30, "body empty");
    store->markSuccess("<c@x>", std::nullopt, std::nullopt, std::nullopt);
    store->markSuccess("<d@x>", std::nullopt, 20, std::nullopt);
    store->markFailed("<e@x>", 40, "upsert failed");
    store->markAttachmentsScanned("<d@x>", 1);
    // The backlog lists the highest rowid first and mails without a rowid last. '<d@x>' is absent
    // because it was marked as scanned, '<e@x>' because its indexing failed. '<a@x>' and '<b@x>'
    // are listed although their attachments were synced before they had a status row.
    EXPECT_THAT(store->mailsWithoutAttachmentScan(10),
                ElementsAre(MailAwaitingAttachmentScan{"<b@x>", 30}, MailAwaitingAttachmentScan{"<a@x>", 10},
                            MailAwaitingAttachmentScan{"<c@x>", std::nullopt}));
    EXPECT_EQ(store->mailsWithoutAttachmentScanCount(), 3);
    // Writing the mail's status again keeps its scan mark.
    store->markSuccess("<d@x>", std::nullopt, 20, std::nullopt);
    EXPECT_EQ(store->mailsWithoutAttachmentScanCount(), 3);
}

TEST_F(MailFtsAttachmentsTest, rowsOfMailsWithoutLedgerRowAreOrphans) {
    store->markSuccess("<a@x>", std::nullopt, 1, std::nullopt);
    store->syncAttachments("<a@x>", {attachmentRef("1", "a.pdf")}, now());
    // No status row is ever written for this mail, which makes both its rows orphans. '<a@x>' was
    // marked first and keeps its row, and a second run finds nothing more to delete.
    store->syncAttachments("<gone@x>", {attachmentRef("1", "b.pdf"), attachmentRef("2", "c.pdf")}, now());
    EXPECT_EQ(store->deleteOrphanAttachments(), 2);
    EXPECT_EQ(store->deleteOrphanAttachments(), 0);
    EXPECT_THAT(states("<a@x>"), ElementsAre("1 pending 0"));
}

} // namespace
} // namespace trovix::mail
