// The content format: raw texts cut into blocks at marker lines, section
// text, the marker test, the rewrite of earlier layouts and the migration run.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using Block = MailFtsSqlite::StructuredBlock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Long lines of brackets: a backtracking matcher would take hours on them.
const std::string bracketLine = std::string(200000, '[');

// One input text and the blocks it must yield, each given as name, page number and body. The label
// identifies a failing case, since one of the texts is far too long to print.
struct ParseCase {
    std::string label;
    std::string text;
    std::vector<Block> blocks;
};

TEST(MailContentFormatTest, rawTextsAreCutIntoBlocksAtTheirMarkerLines) {
    // Rules the cases fix: bodies are trimmed and an empty one yields no block; a marker must fill
    // its line, which may also begin after a carriage return; a line without a page number stays
    // ordinary text. "[page 3 of 4]" gives page 3 and drops the total, and "[page 2 page 5]" gives
    // page 5 without a name.
    const ParseCase cases[] = {
        {"blank", "  \n\t \n", {}},
        {"noMarker", "\n  Plain text\n", {{std::nullopt, std::nullopt, "Plain text"}}},
        {"namedAndUnnamed",
         "Hello\n[scan.pdf page 2]\nFirst\n\n[page 3 of 4]\nSecond",
         {{std::nullopt, std::nullopt, "Hello"}, {"scan.pdf", 2, "First"}, {std::nullopt, 3, "Second"}}},
        {"emptyPage", "[page 7]\n   \n", {}},
        {"noDigits", "Intro\n[a page b]\nstays", {{std::nullopt, std::nullopt, "Intro\n[a page b]\nstays"}}},
        {"twoPageWords", "[page 2 page 5]\nx", {{std::nullopt, 5, "x"}}},
        {"name", "[report page 4]\nx", {{"report", 4, "x"}}},
        {"blankBeforePage", "[ page 4]\nx", {{std::nullopt, 4, "x"}}},
        {"notAtLineStart",
         "see [scan.pdf page 2]\nmore",
         {{std::nullopt, std::nullopt, "see [scan.pdf page 2]\nmore"}}},
        {"afterCarriageReturn", "[page 1]\nA\r[page 2]\nB", {{std::nullopt, 1, "A"}, {std::nullopt, 2, "B"}}},
        {"bracketAfterPage", "[page 3] extra]\nx", {{std::nullopt, std::nullopt, "[page 3] extra]\nx"}}},
        {"hostile",
         bracketLine + "\n[page 1]\nend",
         {{std::nullopt, std::nullopt, bracketLine}, {std::nullopt, 1, "end"}}},
    };
    // Order and number of the blocks must both match; an empty expected list means that parse
    // returns no block at all.
    for (const auto& c : cases) EXPECT_THAT(Block::parse(c.text), ElementsAreArray(c.blocks)) << c.label;
}

TEST(MailContentFormatTest, sectionTextPutsTheSeparatorBeforeEveryBody) {
    // Names and page numbers are left out of the section text. The separator stands before the
    // first body too, so a section can be appended to an existing body without a special case, and
    // no blocks give an empty string.
    EXPECT_EQ(Block::sectionText({}), "");
    EXPECT_EQ(Block::sectionText({{"a.pdf", 1, "x"}, {std::nullopt, std::nullopt, "y"}}), "\n\n\x1Ex\n\n\x1Ey");
}

TEST(MailContentFormatTest, markerLinesOfEarlierLayoutsAreRecognisedAnywhere) {
    const std::pair<std::string, bool> cases[] = {
        {"x [a.pdf page 2]\ny", true},       // the legacy form, inside a line
        {"[a] page 2]\n", true},             // at a line start, "]" inside
        {"x [a] page 2]\n", false},          // neither
        {"[a.pdf page 2]", false},           // no line feed
        {"[page 3]\n", false},               // both forms need " page "
        {"plain text", false},               //
        {bracketLine + " page x]\n", false}, // linear on hostile text
    };
    // Only the first 40 characters are shown on failure, because the bracket line alone has
    // 200000.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MailFtsSqlite::containsMarkerLine(text), expected) << text.substr(0, 40);
}

TEST(MailContentFormatTest, earlierLayoutsAreRewrittenAndTheCurrentOneStays) {
    // In the first case a bare \x1E becomes the full separator, the blanks after "Body" go, and
    // the repeated section "A" is kept once. The literals are split there because A is a
    // hexadecimal digit and would otherwise become part of the \x1E escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Body  \n\n\x1E"
         "A\x1E"
         "A",
         "Body\n\n\x1E"
         "A"},
        {"Body\n[page 1]\nOne\n[page 2]\nTwo\n", "Body\n\n\x1EOne\n\n\x1ETwo"},
        {"Body\n\n\x1EX\n\n\x1EY", "Body\n\n\x1EX\n\n\x1EY"},
        {"", ""},
    };
    for (const auto& [column, current] : cases) {
        EXPECT_EQ(MailFtsSqlite::currentFormatContent(column), current);
        // Rewriting has to be idempotent: text already in the current layout must come back
        // unchanged, or a repeated run would alter it.
        EXPECT_EQ(MailFtsSqlite::currentFormatContent(current), current);
    }
}

TEST_F(MailFtsTest, aRecordedFormatIsNotMigratedAgain) {
    const auto store = openStore();
    store->upsertBatch({mailItem("<a@x>", "placeholder")});
    auto db = inspect();
    // Written past the store so that the column really holds an old layout, with marker lines and
    // a bare separator.
    db.exec("UPDATE mailFtsVirtualTable SET content = 'Body\n[page 1]\nOne\n\x1E[page 2]\nTwo'");
    db.exec("INSERT INTO mailFtsAppendix (externalId, text, createdAt) VALUES ('<a@x>', '[page 1]\nOne', 0)");
    // Claims that the file is already in the current format. The migration goes by this number and
    // not by the content, so the old layout is left alone at first.
    db.exec("PRAGMA user_version = " + std::to_string(MailFtsSqlite::contentFormatVersion));
    EXPECT_EQ(store->migrateContentFormat(0.2), 0);
    EXPECT_EQ(store->find("<a@x>")->content, "Body\n[page 1]\nOne\n\x1E[page 2]\nTwo");

    // With the version set back the same row is rewritten: both marker lines give way to the
    // separator, and the section order stays.
    db.exec("PRAGMA user_version = 0");
    EXPECT_EQ(store->migrateContentFormat(0), 1);
    EXPECT_EQ(store->find("<a@x>")->content, "Body\n\n\x1EOne\n\n\x1ETwo");
}

TEST_F(MailFtsTest, rowsStoredBeforeTheFoldingAreFoldedOnceAndThenFound) {
    using namespace std::string_literals;
    const auto store = openStore();
    store->upsertBatch({mailItem("<a@x>", "placeholder"), mailItem("<b@x>", "schon gefaltet")});
    store->syncAttachments("<a@x>", {attachmentRef("2", "n.txt")}, now());
    {
        // As format 1 stored them: quotes glued to the word, a NUL that hides
        // the section after it.
        auto db = inspect();
        // Bound as a parameter because the text holds a NUL. The s suffix makes a std::string that
        // knows its full length; a plain literal would end at the NUL and the test would lose its
        // point.
        SQLite::Statement old(db, "UPDATE mailFtsVirtualTable SET content = ? WHERE externalId = '<a@x>'");
        old.bind(1, "Das \xE2\x80\x9EWolkenschloss\xE2\x80\x9C\0steht\n\n\x1E" "Anhang"s);
        old.exec();
        SQLite::Statement text(db, "UPDATE mailFtsAttachments SET text = ?");
        text.bind(1, "Notiz\0Ende"s);
        text.exec();
        db.exec("PRAGMA user_version = 1");
    }
    // Quoted: the full-text index alone, no substring search.
    EXPECT_EQ(store->count("\"Wolkenschloss\""), 0);
    // The section after the NUL cannot be found before the migration; the same query finds it at
    // the end of the test.
    EXPECT_EQ(store->count("\"Anhang\""), 0);

    // Counts one mail: the text of '<b@x>' has nothing to fold and is not rewritten.
    EXPECT_EQ(store->migrateContentFormat(0), 1);
    // In the stored column each quotation mark becomes a space, hence the two spaces before the
    // word, while the NUL simply vanishes.
    EXPECT_EQ(storedColumn("<a@x>"), "Das  Wolkenschloss steht\n\n\x1E"
                                     "Anhang");
    // Reading puts the quotation marks back at their places. The NUL is not restored, so "steht"
    // follows the closing mark directly.
    EXPECT_EQ(store->find("<a@x>")->content, "Das \xE2\x80\x9EWolkenschloss\xE2\x80\x9Csteht\n\n\x1E"
                                             "Anhang")
        << "readers get the text as it came";
    EXPECT_EQ(store->find("<b@x>")->content, "schon gefaltet");
    // Attachment texts are part of the migration too, and lose their NUL in the same way.
    EXPECT_EQ(store->attachments("<a@x>").front().text, "NotizEnde");
    EXPECT_EQ(scalar("PRAGMA user_version"), MailFtsSqlite::contentFormatVersion);
    EXPECT_EQ(store->count("\"Wolkenschloss\""), 1);
    EXPECT_EQ(store->count("\"Anhang\""), 1);
    // Recorded: the next run reads no row.
    EXPECT_EQ(store->migrateContentFormat(0), 0);
}

TEST_F(MailFtsTest, mailsStoredFoldedWithoutMarksAreListedToBeReadAgainOnce) {
    const auto store = openStore();
    store->upsertBatch({mailItem("<a@x>", "Er sagte \xC2\xABHallo\xC2\xBB"), mailItem("<b@x>", "leer")});
    store->markSuccess("<a@x>", std::nullopt, 7, std::nullopt);
    store->markEmpty("<b@x>", std::nullopt, 8, std::string("body empty"));
    {
        // As format 2 stored them: folded, no marks.
        auto db = inspect();
        // Removes the stored marks, so that find has nothing to restore from and can only return
        // the folded text with its spaces.
        db.exec("DELETE FROM mailFtsPunctuation");
        db.exec("PRAGMA user_version = 2");
    }
    EXPECT_EQ(store->find("<a@x>")->content, "Er sagte  Hallo ");
    EXPECT_EQ(store->migrateContentFormat(0), 0) << "no row is rewritten";
    EXPECT_EQ(scalar("PRAGMA user_version"), MailFtsSqlite::contentFormatVersion);
    // The lost marks can only come from the message file, so the migration lists the mail with its
    // rowid 7 for reading again. '<b@x>', marked as empty, is not listed.
    EXPECT_THAT(store->textsToReread(10), ElementsAre(MailFtsSqlite::TextToReread{"<a@x>", 7}));

    // Read again: the text with its marks, the stored subject and dates.
    const auto before = store->find("<a@x>");
    // Replaces the text alone and brings its marks back; subject and date stay as stored. It also
    // takes the mail off the list, as checked below.
    EXPECT_TRUE(store->rewriteText("<a@x>", "Er sagte \xC2\xABHallo\xC2\xBB"));
    const auto after = store->find("<a@x>");
    EXPECT_EQ(after->content, "Er sagte \xC2\xABHallo\xC2\xBB");
    EXPECT_EQ(after->subject, before->subject);
    EXPECT_EQ(after->dateReceived, before->dateReceived);
    EXPECT_EQ(store->count("Hallo"), 1);
    EXPECT_THAT(store->textsToReread(10), ElementsAre());
    // A mail that is not stored gives false and is not created.
    EXPECT_FALSE(store->rewriteText("<gone@x>", "x"));
    EXPECT_EQ(store->migrateContentFormat(0), 0);
    EXPECT_THAT(store->textsToReread(10), ElementsAre()) << "listed once";
}

TEST_F(MailFtsTest, appendedTextsAreReadBackInTheOrderTheyCame) {
    const auto store = openStore();
    store->upsertBatch({mailItem("<a@x>", "Body")});
    // The first text names b.pdf and the second a.pdf, so the expected order can only come from
    // the order of appending, not from sorting.
    store->appendContent("<a@x>", "[b.pdf page 1]\nsecond?");
    store->appendContent("<a@x>", "[a.pdf page 1]\nthird");
    EXPECT_THAT(store->appendixTexts("<a@x>"), ElementsAre("[b.pdf page 1]\nsecond?", "[a.pdf page 1]\nthird"));
    EXPECT_THAT(store->appendixTexts("<other@x>"), ElementsAre());
}

} // namespace
} // namespace trovix::mail
