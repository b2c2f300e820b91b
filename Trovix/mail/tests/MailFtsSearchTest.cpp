// Mail search over real mails: the query language's edge cases (phrases,
// exclusions, umlauts, prefixes, number groups, the substring fallback), the
// MATCH texts it builds, the inbox restriction, counts, previews, listings
// and the detail lookup by Message-ID.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

#include <set>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The text parts of one corpus mail. It holds no date, because SetUp() derives the received time
// from the position in the list, so moving an entry changes the order the tests expect.
struct CorpusMail {
    std::string externalId;
    std::string subject;
    std::string sender;
    std::string content;
};

// Received one minute apart, in this order (the last is the newest).
const std::vector<CorpusMail> corpus = {
    {"<report@x>", "Quarterly report", "Anna Schmidt <anna@example.org>",
     "The quarterly report for Müller GmbH is attached."},
    {"<ueber@x>", "Übersicht der Zahlungen", "Jörg Weiß <joerg@example.de>",
     "Die Überweisung an Jörg ist erfolgt. Grüße"},
    {"<lunch@x>", "Lunch", "Ben <ben@example.org>", "Let us meet for lunch near the report office"},
    {"<invoice@x>", "Invoice 2024-05", "billing@example.com", "Invoice number 2024-05-17 for e-mail hosting"},
    {"<news@x>", "Newsletter", "news@example.com", "weekly newsletter about reporting tools"},
    {"<caps@x>", "Grüße", "info@example.de", "MÜLLER AG sends regards"},
    {"<code@x>", "Discount", "shop@example.com", "discount code xyzreportabc"},
    {"<percent@x>", "Deal", "shop@example.com", "50%_off deal"},
    {"<decoy@x>", "Decoy", "shop@example.com", "serial 10xyo and crabby"},
    {"<or@x>", "Strand", "eva@example.de", "Treffen am Strand or beach"},
};

// Gives each test its own store filled with the corpus. Tests that add mails date them 1.8e9 or
// leave the date out, so the corpus order among itself stays as listed.
class MailFtsSearchTest : public MailFtsTest {
protected:
    // The first mail is received at 1.7e9 and each later one 60 seconds after, so <lunch@x>, the
    // third, lands at 1.7e9 + 120. Expectations on dates, on newest-first order and on counts such
    // as the 9 mails without "lunch" rest on these ten entries.
    void SetUp() override {
        store = openStore();
        std::vector<MailFtsSqlite::UpsertItem> items;
        double received = 1.7e9;
        for (const auto& mail : corpus) {
            items.push_back(mailItem(mail.externalId, mail.content, received, mail.subject, mail.sender));
            received += 60;
        }
        // A fatal failure here makes GoogleTest skip the test body, so no search runs against a
        // half-filled store.
        ASSERT_THAT(store->upsertBatch(items), ::testing::Each(true));
    }

    // Ids in the order the search returned them, which lets callers check ranking as well as
    // membership. The limit of 100 is far above the corpus size, so no expected hit is cut off.
    std::vector<std::string> found(std::string_view text, bool inboxOnly = false) {
        std::vector<std::string> ids;
        for (const auto& hit : store->search(text, 100, inboxOnly, true)) ids.push_back(hit.externalId);
        return ids;
    }

    // Stays open for the whole test. Rows that upsertBatch() would not produce are written beside
    // it through inspect().
    std::unique_ptr<MailFtsSqlite> store;
};

// A query with the ids it must give. The order counts: the mail received last comes first.
struct QueryCase {
    std::string query;
    std::vector<std::string> newestFirst;
};

// Several mails exist to catch one wrong hit. "report" must not give <code@x>, where it stands
// inside "xyzreportabc"; "portab" does, because no word begins with it and the substring fallback
// takes over. "0%_o" must be read literally: as a LIKE pattern it would also fit "10xyo" in
// <decoy@x>. "yo" is in that mail too, but two characters are too short for the fallback, and
// "portab -nothing" gets none because it has an exclusion.
TEST_F(MailFtsSearchTest, theQueryLanguageFindsTheRightMails) {
    const QueryCase cases[] = {
        // prefixes
        {"report", {"<news@x>", "<lunch@x>", "<report@x>"}},
        {"REPO", {"<news@x>", "<lunch@x>", "<report@x>"}},
        {"a", {}},
        // phrases
        {"\"quarterly report\"", {"<report@x>"}},
        {"\u201Ereport office\u201C", {"<lunch@x>"}},
        {"'office report'", {"<lunch@x>"}}, // NEAR/0 takes the words in either order
        // exclusions
        {"report -lunch", {"<news@x>", "<report@x>"}},
        {"report -lunch -weekly", {"<report@x>"}},
        {"-sends -deal -report -code -serial -strand -invoice -lunch -newsletter", {"<ueber@x>"}},
        // umlauts, in any case of the letters beyond ASCII
        {"müller", {"<caps@x>", "<report@x>"}},
        {"MÜLLER", {"<caps@x>", "<report@x>"}},
        {"übersicht", {"<ueber@x>"}},
        {"ÜBERW", {"<ueber@x>"}},
        {"grüße", {"<caps@x>", "<ueber@x>"}},
        {"jörg weiß", {"<ueber@x>"}},
        {"muller", {}},
        // words with dashes and number groups
        {"2024-05", {"<invoice@x>"}},
        {"e-mail", {"<invoice@x>"}},
        // columns: subject and sender too
        {"anna", {"<report@x>"}},
        {"zahlungen", {"<ueber@x>"}},
        // query syntax is only text
        {"OR", {"<or@x>", "<lunch@x>", "<report@x>"}}, // "or" and the "org" of two senders
        {"strand NEAR beach", {}},
        {"content:report*", {}},
        {"report)(", {"<news@x>", "<lunch@x>", "<report@x>"}},
        // the substring fallback, only for plain texts of three characters or more
        {"portab", {"<code@x>"}},
        {"0%_o", {"<percent@x>"}},
        {"yo", {}},
        {"portab -nothing", {}},
        // texts without a query
        {"   \n ", {}},
        {"!!! ...", {}},
        {"-", {}},
    };
    // ElementsAreArray compares position by position, so a right set of mails in the wrong order
    // fails as well.
    for (const auto& c : cases) EXPECT_THAT(found(c.query), ElementsAreArray(c.newestFirst)) << c.query;
}

// A text and the whole expression built from it: the positive part, the excluded part and a flag.
// In the cases below the flag is true for the texts with quotes or a leading dash and false for
// the plain ones, dashes inside a word included.
struct ExpressionCase {
    std::string text;
    MailMatchExpression expression;
};

// The strings are compared literally, so the order subject, sender, content and the spacing are
// part of the expectation. Positive clauses are joined by a space, which means all must match,
// while excluded ones are joined by OR, so one of them is enough to drop a mail. A repeated word
// gives one clause: foo foo "foo" becomes a single foo* group. For "übersicht" both spellings of
// the first letter are listed.
TEST(MailMatchExpressionTest, eachPhraseAndTermBecomesOneClauseOverTheThreeColumns) {
    const ExpressionCase cases[] = {
        {"ab", {"(subject:ab* OR sender:ab* OR content:ab*)", "", false}},
        {"a", {"(subject:a OR sender:a OR content:a)", "", false}},
        {"2024-05",
         {"(subject:2024 NEAR/0 subject:05 OR sender:2024 NEAR/0 sender:05 OR content:2024 NEAR/0 content:05)", "",
          false}},
        {"e-mail",
         {"(subject:e NEAR/0 subject:mail* OR subject:email* OR sender:e NEAR/0 sender:mail* OR sender:email* "
          "OR content:e NEAR/0 content:mail* OR content:email*)",
          "", false}},
        {"\"foo bar\"  -baz\nqux",
         {"(subject:foo NEAR/0 subject:bar* OR sender:foo NEAR/0 sender:bar* OR content:foo NEAR/0 content:bar*) "
          "(subject:qux* OR sender:qux* OR content:qux*)",
          "(subject:baz* OR sender:baz* OR content:baz*)", true}},
        {"-baz -qux",
         {"",
          "(subject:baz* OR sender:baz* OR content:baz*) OR (subject:qux* OR sender:qux* OR "
          "content:qux*)",
          true}},
        {"foo foo \"foo\"", {"(subject:foo* OR sender:foo* OR content:foo*)", "", true}},
        {"übersicht",
         {"(subject:übersicht* OR subject:Übersicht* OR sender:übersicht* OR sender:Übersicht* OR "
          "content:übersicht* OR content:Übersicht*)",
          "", false}},
        {"\"\" ---", {"", "", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(MailFtsSqlite::matchExpression(c.text), c.expression) << c.text;
}

// The limit is checked from both sides: w0 to w63 are exactly 64 words and still give an
// expression. One more term empties the whole expression instead of cutting it down to the first
// 64 words.
TEST(MailMatchExpressionTest, aQueryOfMoreThanSixtyFourWordsIsNotSearched) {
    std::string words;
    for (int i = 0; i < 64; ++i) words += "w" + std::to_string(i) + " ";
    EXPECT_FALSE(MailFtsSqlite::matchExpression(words).positive.empty());
    EXPECT_EQ(MailFtsSqlite::matchExpression(words + "one-more"), (MailMatchExpression{"", "", false}));
}

// Each inner list is one way to match the term, its words standing side by side; a star marks a
// prefix. A single character gets no star, so "7" stays exact while "42" becomes "42*". The joined
// form appears where each part has a letter: "v2-x" also gives "v2x*", but "a-2" and "2-ab" do
// not, as one part is only digits.
TEST(MailMatchExpressionTest, termGroupsFollowTheWordsOfATerm) {
    using Groups = std::vector<std::vector<std::string>>;
    EXPECT_EQ(MailFtsSqlite::termGroups("!!"), Groups{});
    EXPECT_EQ(MailFtsSqlite::termGroups("7"), (Groups{{"7"}}));
    EXPECT_EQ(MailFtsSqlite::termGroups("42"), (Groups{{"42*"}}));
    EXPECT_EQ(MailFtsSqlite::termGroups("v2-x"), (Groups{{"v2", "x"}, {"v2x*"}}));
    EXPECT_EQ(MailFtsSqlite::termGroups("a-2"), (Groups{{"a", "2"}}));
    EXPECT_EQ(MailFtsSqlite::termGroups("2-ab"), (Groups{{"2", "ab*"}}));
}

TEST_F(MailFtsSearchTest, longPhrasesAndTermsAreSearchedAsFts4TakesThem) {
    // FTS4 refuses an expression tree deeper than 12 levels, and each word of
    // a NEAR chain is a level: a chain of twelve words failed the search.
    const std::string sentence = "bitte überweisen sie den betrag von zwölf euro bis zum ende des monats";
    // The sentence has 13 words, one more than the chain of twelve that failed. The text around it
    // shows that the phrase is found in the middle of a mail.
    ASSERT_THAT(store->upsertBatch({mailItem("<long@x>", "Hallo, " + sentence + ".", 1.8e9, "Zahlung", "a@x.de")}),
                ::testing::Each(true));
    EXPECT_THAT(found("\"" + sentence + "\""), ElementsAre("<long@x>"));
    // The same words as one dashed term of twelve parts, with capitals, must find the mail that
    // has them separated by spaces.
    EXPECT_THAT(found("Überweisen-Sie-den-Betrag-von-zwölf-Euro-bis-zum-Ende-des-Monats"), ElementsAre("<long@x>"));
    EXPECT_THAT(found("\"monats des ende zum bis euro zwölf von betrag den sie überweisen\""), IsEmpty())
        << "a phrase of three words or more keeps its order";
    EXPECT_THAT(found("\"betrag von zwölf\" -ende"), IsEmpty());
    // From three words on, the term becomes one quoted phrase without a column name, which adds a
    // single level to the tree instead of one per word. The joined form is one word and keeps its
    // three column clauses.
    EXPECT_EQ(MailFtsSqlite::matchExpression("an-der-alster").positive,
              "(\"an der alster*\" OR subject:anderalster* OR sender:anderalster* OR content:anderalster*)");
}

// Both conditions must hold for the same copy. <news@x> has an unresolved copy in INBOX and a
// resolved one in Archive, and the two together do not count. <lunch@x> is in a folder below
// INBOX, so its mailbox does not end in it.
TEST_F(MailFtsSearchTest, theInboxRestrictionNeedsAResolvedCopyInAMailboxEndingInInbox) {
    store->recordCopiesBatch({{1, "<report@x>", "imap://anna@x/INBOX", true},
                              {2, "<lunch@x>", "imap://anna@x/INBOX/Team", true},
                              {3, "<news@x>", "imap://anna@x/INBOX", false},
                              {4, "<news@x>", "imap://anna@x/Archive", true}});
    EXPECT_THAT(found("report", true), ElementsAre("<report@x>"));
    // count() takes no inbox restriction, so the two mails left out above are counted here.
    EXPECT_EQ(store->count("report"), 3);
}

// The first copy is the resolved one with the lowest envelope row id, not the one recorded first.
// Of the ids 9, 7 and 5, given in that order, 5 is unresolved, so 7 wins and the hit shows Team.
TEST_F(MailFtsSearchTest, hitsShowTheMailboxOfTheFirstResolvedCopyAndTheirDates) {
    store->recordCopiesBatch({{9, "<lunch@x>", "imap://anna@x/Archive", true},
                              {7, "<lunch@x>", "imap://anna@x/Team", true},
                              {5, "<lunch@x>", "imap://anna@x/INBOX", false}});
    auto undated = mailItem("<undated@x>", "undated lunch", 1.8e9);
    // Only the sent date is taken away. The received date of 1.8e9 remains and puts this mail
    // ahead of <lunch@x>.
    undated.dateSent.reset();
    store->upsertBatch({undated});
    const auto hits = store->search("lunch", 10, false, false);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].externalId, "<undated@x>");
    EXPECT_EQ(hits[1].externalId, "<lunch@x>");
    EXPECT_EQ(hits[1].mailbox, "imap://anna@x/Team");
    EXPECT_EQ(hits[1].subject, "Lunch");
    EXPECT_EQ(hits[1].sender, "Ben <ben@example.org>");
    EXPECT_EQ(hits[1].dateReceived, secondsSince1970(1.7e9 + 120));
    EXPECT_EQ(hits[1].dateSent, secondsSince1970(1.7e9 + 60));
    EXPECT_FALSE(hits[1].snippet);
    // This mail has no recorded copy, so the hit falls back to the mailbox stored with the mail
    // itself.
    EXPECT_EQ(hits[0].mailbox, "imap://anna@mail.example/INBOX");
    EXPECT_FALSE(hits[0].dateSent);
    EXPECT_THAT(store->search("lunch", 1, false, false), ::testing::SizeIs(1));
}

// The second row for <report@x> is inserted by plain SQL with the key that rowKey() gives for that
// id. "quarterly" then matches two rows but one mail. "-lunch" leaves ten of the eleven rows,
// which are nine mails.
TEST_F(MailFtsSearchTest, countsCountEachMailOnceAndFallBackToSubstrings) {
    auto db = inspect();
    SQLite::Statement duplicate(db, "INSERT INTO mailFtsVirtualTable (externalId, content, contentHash) "
                                    "VALUES ('<report@x>', 'older quarterly report', ?)");
    duplicate.bind(1, MailFtsSqlite::rowKey("<report@x>"));
    duplicate.exec();
    EXPECT_EQ(store->count("quarterly"), 1);
    EXPECT_EQ(store->count("portab"), 1);
    EXPECT_EQ(store->count("yo"), 0);
    EXPECT_EQ(store->count("  "), 0);
    EXPECT_EQ(store->count("-lunch"), 9);
}

// Appended text is stored behind a 0x1E separator. Three kinds of preview are checked, since they
// need not come about the same way: a hit with matching words, a hit of a query with exclusions
// only, where there is no word to centre on, and an entry of recent().
TEST_F(MailFtsSearchTest, previewsNeverShowTheSectionSeparator) {
    store->appendContent("<report@x>", "[summary.pdf page 1]\nrevenue grew\n\n[summary.pdf page 2]\nrevenue fell");
    const auto hits = store->search("revenue", 10, false, true);
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_THAT(*hits[0].snippet, ::testing::HasSubstr("revenue"));
    EXPECT_EQ(hits[0].snippet->find('\x1E'), std::string::npos);

    const auto excluding = store->search("-lunch", 100, false, true);
    const auto report = std::find_if(excluding.begin(), excluding.end(),
                                     [](const auto& hit) { return hit.externalId == "<report@x>"; });
    ASSERT_NE(report, excluding.end());
    // The separators become blank lines, and the bracketed lines naming the attachment and page
    // are left out of the preview.
    EXPECT_EQ(report->snippet, "The quarterly report for Müller GmbH is attached.\n\nrevenue grew\n\nrevenue fell");

    const auto listed = store->recent(100);
    const auto entry =
        std::find_if(listed.begin(), listed.end(), [](const auto& hit) { return hit.externalId == "<report@x>"; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->snippet->find('\x1E'), std::string::npos);
    // The separator is removed for display only; the stored content, as find() returns it, still
    // has it.
    EXPECT_NE(store->find("<report@x>")->content.find('\x1E'), std::string::npos);
}

TEST_F(MailFtsSearchTest, recentListsTheNewestMails) {
    EXPECT_THAT(store->recent(0), IsEmpty());
    const auto newest = store->recent(2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].externalId, "<or@x>");
    EXPECT_EQ(newest[1].externalId, "<decoy@x>");
    EXPECT_EQ(newest[0].snippet, "Treffen am Strand or beach");
}

// The copies are chosen so that a loose match would show. <code@x> is unresolved, <deal@x> has a
// copy but no stored mail, and "5012off" would fit "50%_off" if % and _ acted as wildcards. None
// of them may be listed.
TEST_F(MailFtsSearchTest, mailboxListingsMatchTheResolvedCopiesAsAsked) {
    store->recordCopiesBatch({{1, "<report@x>", "imap://anna@x/INBOX", true},
                              {2, "<report@x>", "imap://anna@x/Archive", true},
                              {3, "<lunch@x>", "imap://ben@y/INBOX", true},
                              {4, "<news@x>", "imap://anna@x/INBOX/Team", true},
                              {5, "<code@x>", "imap://anna@x/INBOX", false},
                              {6, "<deal@x>", "imap://anna@x/50%_off", true},
                              {7, "<percent@x>", "imap://anna@x/50%_off", true},
                              {8, "<decoy@x>", "imap://anna@x/5012off", true}});
    auto ids = [](const std::vector<MailSearchHit>& hits) {
        std::vector<std::string> list;
        for (const auto& hit : hits) list.push_back(hit.externalId + " " + hit.mailbox.value_or("-"));
        return list;
    };
    EXPECT_THAT(ids(store->mailsInMailbox("/INBOX", MailboxMatch::suffix, 200)),
                ElementsAre("<lunch@x> imap://ben@y/INBOX", "<report@x> imap://anna@x/INBOX"));
    // The hit shows the mailbox that matched. A search would show the INBOX copy of <report@x>
    // instead, because its envelope row id 1 is lower than the 2 of Archive.
    EXPECT_THAT(ids(store->mailsInMailbox("Archive", MailboxMatch::contains, 200)),
                ElementsAre("<report@x> imap://anna@x/Archive"));
    EXPECT_THAT(ids(store->mailsInMailbox("50%_off", MailboxMatch::contains, 200)),
                ElementsAre("<percent@x> imap://anna@x/50%_off"));
    EXPECT_THAT(ids(store->mailsInMailbox("imap://anna@x/INBOX/Team", MailboxMatch::exact, 200)),
                ElementsAre("<news@x> imap://anna@x/INBOX/Team"));
    EXPECT_THAT(store->mailsInMailbox("/INBOX", MailboxMatch::suffix, 1), ::testing::SizeIs(1));
}

// Among equal dates this listing puts the mail stored first ahead, whereas the search, as the
// sorted reference further down has it, puts the later row first.
TEST_F(MailFtsSearchTest, aMailboxListingPutsTheEarlierStoredMailFirstAmongEqualDatesAndUndatedMailsLast) {
    auto undated = mailItem("<undated@x>", "no date");
    undated.dateReceived.reset();
    ASSERT_THAT(store->upsertBatch({mailItem("<tie-a@x>", "first of two", 1.8e9), undated,
                                    mailItem("<tie-b@x>", "second of two", 1.8e9)}),
                ::testing::Each(true));
    // The copies are recorded in another order than the mails were stored. <tie-b@x> has the
    // lowest envelope row id and must still come after <tie-a@x>, so copy ids cannot be what
    // breaks the tie.
    store->recordCopiesBatch({{1, "<tie-b@x>", "imap://anna@x/INBOX", true},
                              {2, "<undated@x>", "imap://anna@x/INBOX", true},
                              {3, "<tie-a@x>", "imap://anna@x/INBOX", true},
                              {4, "<lunch@x>", "imap://ben@y/INBOX", true}});
    std::vector<std::string> ids;
    for (const auto& hit : store->mailsInMailbox("/INBOX", MailboxMatch::suffix, 200)) ids.push_back(hit.externalId);
    EXPECT_THAT(ids, ElementsAre("<tie-a@x>", "<tie-b@x>", "<lunch@x>", "<undated@x>"));
    ids.clear();
    // With a limit of 2 the same order must hold, so the limit has to cut after sorting, not
    // before.
    for (const auto& hit : store->mailsInMailbox("/INBOX", MailboxMatch::suffix, 2)) ids.push_back(hit.externalId);
    EXPECT_THAT(ids, ElementsAre("<tie-a@x>", "<tie-b@x>"));
}

// White space and angle brackets around the id are stripped, doubled brackets too, and the rest is
// looked up in both forms. So "report@x" finds the mail stored with brackets and "<<bare@x>>" the
// one stored without. Where nothing is left, as with "< >", there is no record.
TEST_F(MailFtsSearchTest, theDetailLookupTriesTheNormalisedMessageIdWithAndWithoutBrackets) {
    store->upsertBatch({mailItem("bare@x", "stored without brackets")});
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<report@x>", "<report@x>"}, {" <report@x>\n", "<report@x>"},
        {"report@x", "<report@x>"},   {"<<bare@x>>", "bare@x"},
        {" bare@x ", "bare@x"},       {"<unknown@x>", std::nullopt},
        {"< >", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [asked, stored] : cases) {
        const auto record = store->find(asked);
        EXPECT_EQ(record ? std::optional(record->externalId) : std::nullopt, stored) << asked;
    }
    const auto record = store->find("<report@x>");
    EXPECT_EQ(record->content, "The quarterly report for Müller GmbH is attached.");
    EXPECT_EQ(record->mailbox, "imap://anna@mail.example/INBOX");
}


// The newest matches by a walk of the stored rows' date index must be the
// ones a sort of every match gives, with the same mailboxes, dates and
// previews: a statement of the test's own that sorts every match and makes
// previews in one go, on the same file, is the reference. 300 mails over 101
// distinct dates (so equal dates meet the limit), one without a date, every
// seventh with a resolved copy in an inbox; "common" is in 200 of them, "rare"
// in 5. Cases with many matches against the limit take the walk
// (5 × matches² > limit × rows), the others and inbox searches the sort.
// One mail has an older row too; the counts must count it once, as
// count(DISTINCT externalId) does. The search makes previews in its
// full-text query for the matches that may be among the newest and the
// others after it: mails written last with the oldest dates make the query
// guess wrong.
TEST_F(MailFtsTest, theNewestMatchesAreTheSameWhicheverWayTheyAreChosen) {
    auto store = openStore();
    std::vector<MailFtsSqlite::UpsertItem> items;
    std::vector<MailCopyEntry> copies;
    for (int i = 0; i < 300; ++i) {
        std::string content = "mail " + std::to_string(i) + " begins with a few words before";
        if (i % 3 != 0) content += " common";
        if (i % 60 == 7) content += " rare";
        if (i % 2 == 0) content += " even";
        content += " and goes on with more words after it, so that a preview is cut";
        // 37 and 101 have no common factor, so the offsets run through all 101 values before they
        // repeat: mails 1, 102 and 203 all get offset 37. With such ties at the limit, a wrong
        // tie-break changes which mails are returned.
        auto item = mailItem("<m" + std::to_string(i) + "@x>", content, 1.7e9 + (i * 37 % 101) * 60.0);
        if (i == 100) item.dateReceived.reset();
        if (i % 7 == 0) copies.push_back({i + 1, item.externalId, "imap://anna@x/INBOX", true});
        items.push_back(std::move(item));
    }
    ASSERT_THAT(store->upsertBatch(items), ::testing::Each(true));
    ASSERT_TRUE(store->recordCopiesBatch(copies));
    // An older row of one mail, as a file keeps it until the duplicate clean-up.
    {
        auto db = inspect();
        // This row contains "rare", which the current text of <m1@x> does not, so for that word
        // the mail is found through its older row alone and the count is 6, not 5. For "common"
        // both rows match and the mail counts once.
        SQLite::Statement duplicate(db, "INSERT INTO mailFtsVirtualTable (externalId, content, dateReceived, "
                                        "contentHash) VALUES ('<m1@x>', 'mail 1 older common rare', 1.6e9, ?)");
        duplicate.bind(1, MailFtsSqlite::rowKey("<m1@x>"));
        duplicate.exec();
    }

    // externalId, mailbox, dateReceived and preview of each hit.
    using Row = std::tuple<std::string, std::string, double, std::string>;
    // The expression comes from matchExpression() itself, so this reference checks which rows are
    // chosen, their order and their columns, not how a query is translated. Rows of the same mail
    // are not merged, so the search is expected to list both rows of <m1@x> as well.
    const auto sortedReference = [&](const std::string& query, std::int64_t limit, bool inboxOnly, bool withPreview) {
        const auto expression = MailFtsSqlite::matchExpression(query);
        std::string where = "mailFtsVirtualTable MATCH ?";
        if (!expression.negative.empty())
            where += " AND docid NOT IN (SELECT docid FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ?)";
        if (inboxOnly)
            where += " AND EXISTS (SELECT 1 FROM mailFtsCopies ic WHERE ic.externalId = "
                     "mailFtsVirtualTable.externalId AND ic.resolved = 1 AND ic.mailbox LIKE '%/INBOX')";
        auto db = inspect();
        // The placeholders are bound in the order they stand in the text: the positive part, the
        // excluded part if there is one, then the limit. Equal dates are ordered by the higher
        // docid first. SQLite sorts NULL below any number, so the undated mail comes last.
        SQLite::Statement statement(
            db, std::string("SELECT externalId, COALESCE((SELECT lc.mailbox FROM mailFtsCopies lc WHERE lc.externalId "
                            "= mailFtsVirtualTable.externalId AND lc.resolved = 1 ORDER BY lc.envelopeRowid LIMIT 1), "
                            "mailbox), dateReceived, ") +
                    (withPreview ? "snippet(mailFtsVirtualTable, '', '', '\u2026', -1, 32)" : "''") +
                    " FROM mailFtsVirtualTable WHERE " + where + " ORDER BY dateReceived DESC, docid DESC LIMIT ?");
        int at = 1;
        statement.bind(at++, expression.positive);
        if (!expression.negative.empty()) statement.bind(at++, expression.negative);
        statement.bind(at, limit);
        std::vector<Row> rows;
        while (statement.executeStep())
            rows.emplace_back(statement.getColumn(0).getString(), statement.getColumn(1).getString(),
                              statement.getColumn(2).getDouble(), statement.getColumn(3).getString());
        return rows;
    };
    const auto searched = [&](MailFtsSqlite& searchedStore, const std::string& query, std::int64_t limit,
                              bool inboxOnly, bool withPreview) {
        std::vector<Row> rows;
        for (const auto& hit : searchedStore.search(query, limit, inboxOnly, withPreview)) {
            // A missing date becomes 0 because getDouble() gives 0 for the NULL in the reference
            // row. The two sides would otherwise differ for the undated mail.
            const double received =
                hit.dateReceived ? std::chrono::duration<double>(hit.dateReceived->time_since_epoch()).count() : 0;
            rows.emplace_back(hit.externalId, hit.mailbox.value_or(""), received, hit.snippet.value_or(""));
        }
        return rows;
    };

    // A query and its limit, which together decide the way taken by the rule above. "common" at
    // limit 10 gives 5 × 200² = 200000 against 10 × 300 = 3000 and takes the walk; "rare" at limit
    // 10 gives 5 × 5² = 125 against 3000 and is sorted.
    struct Case {
        std::string query;
        std::int64_t limit;
    };
    // The limits sit at the edges. At first "common" matches 201 rows: 199 dated mails, the older
    // row of <m1@x> and undated mail 100. Limit 199 stops just before the last two, and 250 asks
    // for more than there are. "mail" has the same edge at 299 and 300 of its 301 rows.
    const std::vector<Case> cases = {
        {"common", 1},       {"common", 10},      {"common", 150},    {"common", 199},      {"common", 250},
        {"common even", 7},  {"common -even", 9}, {"\"mail 4\"", 20}, {"rare", 3},          {"rare", 10},
        {"mail", 40},        {"mail", 299},       {"mail", 300},      {"common -rare", 100},
    };
    // The reference is queried anew on each call, so the same check holds after rows are added. A
    // failed ASSERT inside leaves only this lambda, and the test goes on with its next step.
    const auto checkAll = [&](MailFtsSqlite& searchedStore) {
        for (const auto& [query, limit] : cases)
            for (const bool inboxOnly : {false, true})
                for (const bool withPreview : {false, true}) {
                    SCOPED_TRACE(query + " limit " + std::to_string(limit) + (inboxOnly ? " inbox" : "") +
                                 (withPreview ? " previews" : ""));
                    const auto expected = sortedReference(query, limit, inboxOnly, withPreview);
                    // Two empty lists would compare equal and prove nothing. Inbox searches are
                    // exempt, as a query may have no match there.
                    if (!inboxOnly) {
                        ASSERT_FALSE(expected.empty());
                    }
                    EXPECT_EQ(searched(searchedStore, query, limit, inboxOnly, withPreview), expected);
                }
        for (const auto& [query, limit] : cases) {
            const auto expression = MailFtsSqlite::matchExpression(query);
            auto db = inspect();
            SQLite::Statement reference(
                db, "SELECT count(DISTINCT externalId) FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ?" +
                        std::string(expression.negative.empty()
                                        ? ""
                                        : " AND docid NOT IN (SELECT docid FROM mailFtsVirtualTable WHERE "
                                          "mailFtsVirtualTable MATCH ?)"));
            reference.bind(1, expression.positive);
            if (!expression.negative.empty()) reference.bind(2, expression.negative);
            ASSERT_TRUE(reference.executeStep());
            EXPECT_EQ(searchedStore.count(query), reference.getColumn(0).getInt64()) << query;
        }
    };
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'idx_content_dateReceived'"), 1);
    checkAll(*store);

    // A file written without the index gets it at its next open.
    store.reset();
    // The store is closed before the index is dropped, so that it is the next openStore() that
    // meets a file without it.
    inspect().exec("DROP INDEX idx_content_dateReceived");
    store = openStore();
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'idx_content_dateReceived'"), 1);
    checkAll(*store);

    // A mail written later is in the index at once.
    ASSERT_THAT(store->upsertBatch({mailItem("<late@x>", "common late", 1.9e9)}), ::testing::Each(true));
    // 1.9e9 is later than the other dates in the file, so the new mail must lead the list.
    EXPECT_EQ(std::get<0>(searched(*store, "common", 3, false, false).front()), "<late@x>");
    checkAll(*store);

    // Mails written last with the oldest dates: the full-text query meets
    // them first, so the newest matches get their previews after it.
    std::vector<MailFtsSqlite::UpsertItem> older;
    // The dates from 1.5e9 on lie below even the older row's 1.6e9. These mails also raise "rare"
    // to more than 30 matches among 332 rows: 5 × 30² = 4500 exceeds 10 × 332 = 3320, so by the
    // rule above its searches now take the walk instead of the sort.
    for (int i = 0; i < 30; ++i)
        older.push_back(mailItem("<old" + std::to_string(i) + "@x>", "an old rare mail, common once", 1.5e9 + i));
    ASSERT_THAT(store->upsertBatch(older), ::testing::Each(true));
    checkAll(*store);
}

} // namespace
} // namespace trovix::mail
