// Writing mail text: batches with their per-item and whole-batch failures,
// sections that survive a new write, appending later text once, row keys
// stored negative, and clearing the index.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;

// Writes go through the store, while many checks read the tables through inspect() with plain SQL,
// so they see what is really in a table and not only what the store's readers make of it.
class MailFtsWritesTest : public MailFtsTest {
protected:
    void SetUp() override { store = openStore(); }

    // Counts rows instead of calling find(), because two rows with one id can stand side by side
    // and find() would show only one. COUNT(*) gives one row even for an unknown id, so the step
    // needs no check and the result is then 0.
    std::int64_t rowsOf(const std::string& externalId) {
        auto db = inspect();
        SQLite::Statement count(db, "SELECT COUNT(*) FROM mailFtsVirtualTable WHERE externalId = ?");
        count.bind(1, externalId);
        count.executeStep();
        return count.getColumn(0).getInt64();
    }

    // The full-text table refuses the mail with a constraint error, raised
    // with the given conflict resolution. (A trigger on the content table
    // would not do: FTS4 reports a constraint error there as a damaged index.)
    void refuseMail(const std::string& externalId, const std::string& resolution) {
        // The docsize row is inserted after the content row, so the trigger can look up the mail's
        // id by docid. The trigger belongs to the database, not to this connection: it also fires
        // for the store's writes and stays for the rest of the test. Both arguments are pasted
        // into the SQL, so the id must hold no single quote.
        auto db = inspect();
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON mailFtsVirtualTable_docsize WHEN (SELECT c1externalId "
                "FROM mailFtsVirtualTable_content WHERE docid = NEW.docid) = '" +
                externalId + "' BEGIN SELECT RAISE(" + resolution + ", 'refused'); END");
    }

    std::unique_ptr<MailFtsSqlite> store;
};

TEST_F(MailFtsWritesTest, aMailWrittenAgainKeepsItsAttachmentAndAppendedSectionsOnce) {
    EXPECT_THAT(store->upsertBatch({mailItem("<a@x>", "First body", 1.7e9, "Subject", "anna@x")}), ElementsAre(true));
    EXPECT_EQ(rowsOf("<a@x>"), 1);
    // Given in reverse on purpose: the sections must come out by part number, 1.2 before 1.10,
    // which neither the order given here nor a plain text comparison would yield.
    store->syncAttachments("<a@x>", {attachmentRef("1.10", "late.pdf"), attachmentRef("1.2", "early.pdf")}, now());
    auto db = inspect();
    // The texts go straight into the attachment table, so the mail's content does not hold them
    // yet. Only the second write below can bring them in.
    db.exec("UPDATE mailFtsAttachments SET state = 'done', text = '[early.pdf page 1]\nEarly words\n' "
            "WHERE partId = '1.2'");
    db.exec("UPDATE mailFtsAttachments SET state = 'done', text = '[late.pdf page 1]\nLate words\n\n"
            "[late.pdf page 2]\nShared words\n' WHERE partId = '1.10'");
    // Its first page repeats page 2 of late.pdf, so that text has two sources and must still
    // appear once in the content.
    EXPECT_TRUE(store->appendContent("<a@x>", "[offer.docx page 1]\nShared words\n\n[offer.docx page 2]\nOffer words"));

    EXPECT_THAT(store->upsertBatch({mailItem("<a@x>", "Second body", 1.8e9, "New subject")}), ElementsAre(true));
    EXPECT_EQ(rowsOf("<a@x>"), 1);
    const auto record = store->find("<a@x>");
    ASSERT_TRUE(record);
    // Order after a rewrite: body, attachment pages, then appended pages, each behind a blank line
    // and \x1E, with the marker lines gone. The literals are split because a hex escape takes in
    // every hex digit that follows: "\x1EEarly" would swallow the E and the a.
    EXPECT_EQ(record->content, "Second body\n\n\x1E"
                               "Early words\n\n\x1E"
                               "Late words\n\n\x1E"
                               "Shared words\n\n\x1E"
                               "Offer words");
    EXPECT_EQ(record->subject, "New subject");
    // A new write replaces the mail's own fields and does not merge them: the second item names no
    // sender, so anna@x is gone.
    EXPECT_FALSE(record->sender);
    EXPECT_EQ(record->dateReceived, secondsSince1970(1.8e9));
}

TEST_F(MailFtsWritesTest, aBatchWritesEachItemAndTheLastOfTwoWithOneId) {
    auto undated = mailItem("<undated@x>", "no dates");
    undated.dateSent.reset();
    undated.dateReceived.reset();
    // Two items with one id both report true, though only the text of the later one remains.
    EXPECT_THAT(store->upsertBatch({mailItem("<a@x>", "one"), mailItem("<a@x>", "two"), undated}),
                ElementsAre(true, true, true));
    EXPECT_EQ(rowsOf("<a@x>"), 1);
    EXPECT_EQ(store->find("<a@x>")->content, "two");
    // A mail without dates reads as 0 in the table, yet find() gives no date for it instead of 1
    // January 1970.
    EXPECT_EQ(scalar("SELECT dateSent + dateReceived FROM mailFtsVirtualTable WHERE externalId = '<undated@x>'"), 0);
    EXPECT_FALSE(store->find("<undated@x>")->dateSent);
    EXPECT_TRUE(store->upsertBatch({}).empty());
}

TEST_F(MailFtsWritesTest, aFailingItemReportsFalseAndTheOthersAreWritten) {
    // ABORT undoes only the refused statement and leaves the transaction open, so the items before
    // and after it can still be committed. The results keep the order of the input.
    refuseMail("<bad@x>", "ABORT");
    EXPECT_THAT(store->upsertBatch({mailItem("<a@x>", "one"), mailItem("<bad@x>", "two"), mailItem("<c@x>", "three")}),
                ElementsAre(true, false, true));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsVirtualTable"), 2);
    EXPECT_EQ(store->count("one"), 1);
    EXPECT_EQ(store->count("three"), 1);
    EXPECT_FALSE(store->wasRecreated());
}

TEST_F(MailFtsWritesTest, aFailureThatEndsTheTransactionFailsTheWholeBatch) {
    store->upsertBatch({mailItem("<a@x>", "kept")});
    // ROLLBACK ends the whole transaction, so the replacement of <a@x>, already made, is lost too.
    // All three items must report false, even <c@x>, which the trigger does not refuse.
    refuseMail("<bad@x>", "ROLLBACK");
    EXPECT_THAT(store->upsertBatch({mailItem("<a@x>", "replaced"), mailItem("<bad@x>", "two"), mailItem("<c@x>", "x")}),
                ElementsAre(false, false, false));
    EXPECT_EQ(store->find("<a@x>")->content, "kept");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsVirtualTable"), 1);
    // The store can go on after the lost transaction. The trigger is still there but matches only
    // <bad@x>.
    EXPECT_THAT(store->upsertBatch({mailItem("<c@x>", "later")}), ElementsAre(true));
}

TEST_F(MailFtsWritesTest, aRowWithLegacyMarkersStaysBesideTheNewOneUntilTheDuplicateCleanUp) {
    // The page marker line inside the text makes this a row in the older form. A later write of
    // the same id leaves such a row in place and adds its own beside it.
    store->upsertBatch({mailItem("<a@x>", "Old text\n[scan.pdf page 1]\nOld scan\n")});
    store->upsertBatch({mailItem("<a@x>", "New text")});
    EXPECT_EQ(rowsOf("<a@x>"), 2);
    EXPECT_EQ(store->find("<a@x>")->content, "New text");
    // Returns the number of rows removed: two rows for one id give 1, and the newer text is the
    // one that stays.
    EXPECT_EQ(store->deduplicateByExternalId(), 1);
    EXPECT_EQ(store->find("<a@x>")->content, "New text");
}

TEST_F(MailFtsWritesTest, anAppendedTextIsAddedOnceAndOnlyToAMailThatHasARow) {
    store->upsertBatch({mailItem("<a@x>", "Body")});
    const std::string text = "[a.pdf page 1]\nPage one\n\n[a.pdf page 2]\nPage two\n";
    EXPECT_TRUE(store->appendContent("<a@x>", text));
    // The same text again reports success but changes nothing: the content shows each page once
    // and the appendix keeps one row.
    EXPECT_TRUE(store->appendContent("<a@x>", text));
    EXPECT_EQ(store->find("<a@x>")->content, "Body\n\n\x1EPage one\n\n\x1EPage two");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAppendix"), 1);

    // Blank text is accepted and gets its own appendix row, 2 in all, but it adds no section to
    // the content.
    EXPECT_TRUE(store->appendContent("<a@x>", "  \n "));
    EXPECT_EQ(store->find("<a@x>")->content, "Body\n\n\x1EPage one\n\n\x1EPage two");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAppendix"), 2);

    // Without a row for the mail the append reports false and must leave nothing in the appendix
    // either.
    EXPECT_FALSE(store->appendContent("<none@x>", text));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsAppendix WHERE externalId = '<none@x>'"), 0);
    EXPECT_EQ(store->count("\"page two\""), 1);
}

TEST_F(MailFtsWritesTest, aNegativeRowKeyIsStoredNegativeAndFoundByItsMagnitude) {
    std::string externalId;
    // Tries <n0@x>, <n1@x> and so on until a key is below zero; the loop ends once externalId is
    // filled.
    for (int i = 0; externalId.empty(); ++i)
        if (const auto candidate = "<n" + std::to_string(i) + "@x>"; MailFtsSqlite::rowKey(candidate) < 0)
            externalId = candidate;
    store->upsertBatch({mailItem(externalId, "negative key")});
    EXPECT_EQ(scalar("SELECT contentHash FROM mailFtsVirtualTable"), MailFtsSqlite::rowKey(externalId));
    EXPECT_TRUE(store->appendContent(externalId, "appended"));
    // Append and rewrite both have to find the row by its key. If the sign got lost on the way,
    // the rewrite would add a second row or drop the appended section.
    store->upsertBatch({mailItem(externalId, "written again")});
    EXPECT_EQ(rowsOf(externalId), 1);
    EXPECT_EQ(store->find(externalId)->content, "written again\n\n\x1E"
                                                "appended");
}

TEST_F(MailFtsWritesTest, clearingEmptiesEveryMailTableButKeepsTheFormat) {
    // The calls up to syncAttachments put rows into the tables checked below. In a table that was
    // empty from the start, a count of 0 would prove nothing.
    store->upsertBatch({mailItem("<a@x>", "Body")});
    store->appendContent("<a@x>", "more");
    store->markSuccess("<a@x>", std::nullopt, 1, std::nullopt);
    store->recordCopiesBatch({{1, "<a@x>", "INBOX", true}});
    store->setIndexState(1, 2, true, "v9");
    store->syncAttachments("<a@x>", {attachmentRef("2", "a.pdf")}, now());
    store->migrateContentFormat(0.2);
    EXPECT_TRUE(store->clearAll());
    for (const char* table : {"mailFtsVirtualTable", "mailFtsMeta", "mailFtsCopies", "mailFtsIndexState",
                              "mailFtsAppendix", "mailFtsAttachments"})
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // The format version is no mail data: if clearing reset it, the emptied index would pass for
    // one in an older format.
    EXPECT_EQ(scalar("PRAGMA user_version"), MailFtsSqlite::contentFormatVersion);
}

TEST_F(MailFtsWritesTest, aClearingThatFailsHalfwayReportsItAndKeepsEveryRow) {
    store->upsertBatch({mailItem("<a@x>", "Body")});
    // The ledger needs a row, since a delete trigger fires once per deleted row and would stay
    // silent on an empty table.
    store->markSuccess("<a@x>", std::nullopt, 1, std::nullopt);
    // The full-text rows go first; the ledger then refuses its delete.
    inspect().exec("CREATE TRIGGER keep BEFORE DELETE ON mailFtsMeta BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->clearAll());
    // The full-text row was already deleted when the ledger refused, so its return shows that both
    // deletes share one transaction.
    EXPECT_EQ(rowsOf("<a@x>"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsMeta"), 1);
}

TEST_F(MailFtsWritesTest, theIndexFoldsTheTextAndReadersGetItAsTheMailWroteIt) {
    using namespace std::string_literals;
    // A NUL would end the text for the tokenizer and for LIKE; typographic
    // quotes, dashes and the ellipsis would glue to the words they touch. The
    // index takes them as blanks; readers get the marks back.
    const auto body = "Vorher\0nachher \xE2\x80\x9EWort\xE2\x80\x9C \xC2\xABmot\xC2\xBB 2020\xE2\x80\x93"
                      "2024 und\xE2\x80\xA6\tTab\x1E\x07 l\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xC2\xBFQu\xC3\xA9?"s;
    // What readers get: the NUL, \x1E and \x07 are gone while the tab stays. \x1E has to go
    // because it separates sections, and one from the mail itself would cut the body in two. The s
    // suffix keeps the length of a literal that contains a NUL.
    const auto own = "Vorhernachher \xE2\x80\x9EWort\xE2\x80\x9C \xC2\xABmot\xC2\xBB 2020\xE2\x80\x93"
                     "2024 und\xE2\x80\xA6\tTab l\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xC2\xBFQu\xC3\xA9?"s;
    store->upsertBatch({mailItem("<a@x>", body, 1.7e9, "Betreff \xE2\x80\x9E" "Angebot\xE2\x80\x9C\x01"s)});
    const auto stored = store->find("<a@x>");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, own);
    // Each mark becomes one blank whatever its length in bytes, so a quote after a space leaves
    // two blanks before Wort. The question mark is kept.
    EXPECT_EQ(storedColumn("<a@x>"), "Vorhernachher  Wort   mot  2020 2024 und \tTab l \xC3\xA9t\xC3\xA9  Qu\xC3\xA9?");
    EXPECT_EQ(stored->subject, "Betreff \xE2\x80\x9E" "Angebot\xE2\x80\x9C") << "shown as it is, controls aside";
    ASSERT_EQ(store->recent(5).size(), 1u);
    EXPECT_EQ(store->recent(5).front().snippet, own) << "the listing's preview too";

    // Text appended later and attachment text: the same form in the content
    // column, given back to readers; the raw texts keep their punctuation
    // but lose their controls.
    EXPECT_TRUE(store->appendContent("<a@x>", "[b.pdf page 1]\n\xE2\x80\x9E" "Anhang\xE2\x80\x9C\0Rest"s));
    store->syncAttachments("<a@x>", {attachmentRef("2", "c.txt")}, now());
    store->completeAttachment("<a@x>", "2", {MailAttachmentState::done, {}, "Notiz\0Ende\xE2\x80\xA6"s, {}, {}}, 0,
                              now());
    // Here the appended text stands before the attachment, because each was added as it arrived.
    // Only a rewrite of the mail puts attachments first.
    EXPECT_EQ(store->find("<a@x>")->content, own + "\n\n\x1E\xE2\x80\x9E"
                                                   "Anhang\xE2\x80\x9CRest\n\n\x1E"
                                                   "NotizEnde\xE2\x80\xA6");
    EXPECT_EQ(storedColumn("<a@x>"), "Vorhernachher  Wort   mot  2020 2024 und \tTab l \xC3\xA9t\xC3\xA9  Qu\xC3\xA9?"
                                     "\n\n\x1E Anhang Rest\n\n\x1E"
                                     "NotizEnde ");
    EXPECT_THAT(store->appendixTexts("<a@x>"), ElementsAre("[b.pdf page 1]\n\xE2\x80\x9E" "Anhang\xE2\x80\x9CRest"));
    EXPECT_EQ(store->attachments("<a@x>").front().text, "NotizEnde\xE2\x80\xA6");

    // Each word touched a mark or a control in its source or stood close to one, and must be found
    // as a word of its own.
    for (const char* word :
         {"Vorhernachher", "Wort", "mot", "2024", "Tab", "\xC3\xA9t\xC3\xA9", "Anhang", "Rest", "NotizEnde"})
        EXPECT_EQ(store->count(word), 1) << word;

    // Written again (the indexer's next reading of the mail): the same text,
    // and no marks of the old row are left.
    store->upsertBatch({mailItem("<a@x>", "Neu \xE2\x80\x94 kurz", 1.7e9)});
    // Twelve bytes: the dash alone takes three, the letters and the two spaces nine. The sections
    // kept from before follow after them.
    EXPECT_EQ(store->find("<a@x>")->content.substr(0, 12), "Neu \xE2\x80\x94 kurz");
    // The marks of a mail take one row, which a new write replaces.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsPunctuation"), 1);
    store->purgeOrphanPlaceholders();
    EXPECT_TRUE(store->clearAll());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsPunctuation"), 0);
}

TEST_F(MailFtsWritesTest, marksThatDoNotFitTheirColumnGiveTheColumnAsItIs) {
    // Marks are kept as an offset followed by the mark. "Er sagte " is 9 characters long, so «
    // belongs at 9 and » at 15, after the five letters of Hallo.
    store->upsertBatch({mailItem("<a@x>", "Er sagte \xC2\xABHallo\xC2\xBB")});
    EXPECT_EQ(store->find("<a@x>")->content, "Er sagte \xC2\xABHallo\xC2\xBB");
    auto db = inspect();
    // In turn: offsets that run backwards, a letter as mark, an offset without mark, a mark
    // without offset, an offset that hits the H instead of a blank, a sign that is no known mark,
    // and one offset used twice. Some literals are split so that the digit 9 does not join the hex
    // escape before it.
    for (const char* marks : {"15\xC2\xBB"
                              "9\xC2\xAB",
                              "9x", "9", "\xC2\xAB", "10\xC2\xAB", "9\xE2\x82\xAC",
                              "9\xC2\xAB"
                              "9\xC2\xBB"}) {
        SQLite::Statement update(db, "UPDATE mailFtsPunctuation SET marks = ?");
        update.bind(1, marks);
        update.exec();
        // One bad entry discards all the marks of the column, even those that would fit, and the
        // reader gets the blanks.
        EXPECT_EQ(store->find("<a@x>")->content, "Er sagte  Hallo ") << marks;
    }
    // Marks past the end of what is read are left out (a listing's preview).
    db.exec("UPDATE mailFtsPunctuation SET marks = '9' || char(171) || '99' || char(187)");
    EXPECT_EQ(store->find("<a@x>")->content, "Er sagte \xC2\xABHallo ");
}

} // namespace
} // namespace trovix::mail
