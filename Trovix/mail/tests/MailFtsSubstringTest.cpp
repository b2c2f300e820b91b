// The substring fallback through the trigram and word indexes: the same hits
// as a plain LIKE scan of the stored rows, indexes that follow every write,
// and files of earlier versions that answer by scanning (or through the
// trigrams) until their indexes are built.
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "MailFtsFixture.hpp"
#include "Trovix/storage/FtsQuery.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <iterator>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct SubstringMail {
    std::string externalId;
    std::string subject;
    std::string sender;
    std::string content;
};

// What a file of a version before the word index lacks.
const std::string dropWordIndex = "DROP TRIGGER mailFtsWords_insert; DROP TABLE mailFtsWordTrigrams;"
                                  "DROP TABLE mailFtsWords; DROP TABLE mailFtsWordState;";

// More words holding "qzk" than the word index looks through; of them, 111
// hold "qzk1".
std::string manyWords() {
    std::string text;
    for (int i = 0; i < 210; ++i) text += "aqzk" + std::to_string(i) + "b ";
    return text;
}

// Received one minute apart, the last is the newest.
const std::vector<SubstringMail> substringMails = {
    {"<bericht@x>", "Quartalsbericht_Q3 (final)", "Jörg Weiß <joerg@example.de>", "Die Überweisung an Müller ist da"},
    {"<rabatt@x>", "50%-Rabatt auf alles", "shop@example.com", "Rabattcode XYZ"},
    {"<pfad@x>", "Pfad C:\\Daten\\neu", "admin@example.org", "Backslash im Pfad"},
    {"<caps@x>", "ÜBERSICHT", "info@example.de", "GesamtÜbersicht und ÜBERWEISUNG"},
    {"<hello@x>", "Say \"hello\" now", "eva@example.de", "quoted words"},
    {"<kitty@x>", "Kitty", "eva@example.de", "hellokitty"},
    {"<shout@x>", "Shout", "eva@example.de", "xHELLOx"},
    {"<bytes@x>", "Caf\xE9Latte", "ola@example.de", "na\xEFve Stra\xC3\x9F""e"},
    {"<many@x>", "Viele", "eva@example.de", manyWords()},
};

class MailFtsSubstringTest : public MailFtsTest {
protected:
    void writeMails(MailFtsSqlite& store) {
        std::vector<MailFtsSqlite::UpsertItem> items;
        double received = 1.7e9;
        for (const auto& mail : substringMails)
            items.push_back(mailItem(mail.externalId, mail.content, received += 60, mail.subject, mail.sender));
        store.upsertBatch(items);
    }

    /// The mails a plain LIKE scan of the stored rows finds, newest first.
    std::vector<std::string> likeScan(const std::string& text) {
        auto db = inspect();
        SQLite::Statement scan(db, "SELECT externalId FROM mailFtsVirtualTable WHERE subject LIKE ?1 ESCAPE '\\' "
                                   "OR sender LIKE ?1 ESCAPE '\\' OR content LIKE ?1 ESCAPE '\\' "
                                   "ORDER BY dateReceived DESC, docid DESC");
        scan.bind(1, storage::containsPattern(text));
        std::vector<std::string> ids;
        while (scan.executeStep()) ids.push_back(scan.getColumn(0).getString());
        return ids;
    }

    static std::vector<std::string> idsOf(const std::vector<MailSearchHit>& hits) {
        std::vector<std::string> ids;
        for (const auto& hit : hits) ids.push_back(hit.externalId);
        return ids;
    }

    /// Term and row count of every trigram the index holds, beside the same
    /// of an index built afresh from the stored rows: equal when every write
    /// reached the index exactly.
    void expectIndexMatchesRows() {
        auto db = inspect();
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM mailFtsSubstringQueue").getInt64(), 0);
        db.exec("CREATE VIRTUAL TABLE temp.fresh USING fts5(a, b, c, tokenize='trigram', detail=none);"
                "INSERT INTO temp.fresh (rowid, a, b, c) SELECT docid, c0content, c2subject, c3sender "
                "FROM mailFtsVirtualTable_content;"
                "CREATE VIRTUAL TABLE temp.freshTerms USING fts5vocab(temp, fresh, row);"
                "CREATE VIRTUAL TABLE temp.liveTerms USING fts5vocab(main, mailFtsSubstrings, row)");
        const auto terms = [&](const std::string& table) {
            std::vector<std::pair<std::string, std::int64_t>> rows;
            SQLite::Statement query(db, "SELECT term, doc FROM " + table + " ORDER BY term");
            while (query.executeStep())
                rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getInt64());
            return rows;
        };
        const auto fresh = terms("temp.freshTerms");
        EXPECT_FALSE(fresh.empty());
        EXPECT_EQ(terms("temp.liveTerms"), fresh);
        EXPECT_THAT(wordsBesideFullText(db).first, IsEmpty());
    }

    /// The words of subject, sender and content in the full-text index that
    /// the word index lacks, and the words it holds beyond them.
    static std::pair<std::vector<std::string>, std::vector<std::string>> wordsBesideFullText(SQLite::Database& db) {
        db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.fullTextTerms USING fts4aux(main, mailFtsVirtualTable)");
        const auto words = [&](const std::string& sql) {
            std::vector<std::string> found;
            SQLite::Statement query(db, sql);
            while (query.executeStep()) found.push_back(query.getColumn(0).getString());
            return found;
        };
        const auto fullText =
            words("SELECT DISTINCT term FROM temp.fullTextTerms WHERE col IN (0, 2, 3) ORDER BY term");
        const auto indexed = words("SELECT word FROM mailFtsWords ORDER BY word");
        std::pair<std::vector<std::string>, std::vector<std::string>> difference;
        std::set_difference(fullText.begin(), fullText.end(), indexed.begin(), indexed.end(),
                            std::back_inserter(difference.first));
        std::set_difference(indexed.begin(), indexed.end(), fullText.begin(), fullText.end(),
                            std::back_inserter(difference.second));
        return difference;
    }

    /// Rows the index lists for a text's trigrams, stale ones included.
    std::int64_t indexedRows(const std::string& trigram) {
        auto db = inspect();
        SQLite::Statement query(db, "SELECT COUNT(*) FROM mailFtsSubstrings WHERE mailFtsSubstrings MATCH ?");
        query.bind(1, "\"" + trigram + "\"");
        return query.executeStep() ? query.getColumn(0).getInt64() : -1;
    }

    std::int64_t complete() { return scalar("SELECT complete FROM mailFtsSubstringState"); }
    std::int64_t wordsComplete() { return scalar("SELECT complete FROM mailFtsWordState"); }
};

TEST_F(MailFtsSubstringTest, theFallbackFindsExactlyWhatTheLikeScanFinds) {
    const auto store = openStore();
    writeMails(*store);
    ASSERT_EQ(complete(), 1);
    struct Case {
        const char* text;
        std::size_t hits; // by the LIKE scan, so that no case passes by finding nothing
    };
    const Case cases[] = {
        {"ELL", 3},         // three characters, any case
        {"ellok", 1},       // inside a word
        {"BERWEIS", 2},     // ASCII letters of either case beside an umlaut
        {"tÜbersi", 1},     // an umlaut as stored
        {"tübersi", 0},     // an umlaut of the other case: LIKE tells them apart
        {"eiß <j", 1},      // umlaut, blank and angle bracket in the sender
        {"t_Q3 (", 1},      // underscore and parenthesis
        {"0%-R", 1},        // percent sign
        {"0_-R", 0},        // an underscore is no wildcard
        {"ad C:\\", 1},     // backslash
        {"o\" n", 1},       // a quotation mark that opens no phrase
        {"qqxzv", 0},       // nothing
        {"ÜBERSICH", 1},    // an umlaut of the same case, ASCII of either case
        {"LATTE", 1},       // after a byte that is no UTF-8
        {"traß", 1},        // inside a word with a letter beyond ASCII
        {"qzk1", 1},        // a piece of 111 words
        {"qzk", 1},         // a piece of more words than the word index looks through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto expected = likeScan(c.text);
        EXPECT_EQ(expected.size(), c.hits);
        EXPECT_EQ(idsOf(store->search(c.text, 100, false, false)), expected);
        // The newest one or two: with frequent hits found by walking the rows from the newest.
        for (std::ptrdiff_t limit : {1, 2})
            EXPECT_EQ(idsOf(store->search(c.text, limit, false, limit == 2)),
                      std::vector(expected.begin(), expected.begin() + std::min<std::ptrdiff_t>(limit, expected.size())));
        EXPECT_EQ(store->count(c.text), static_cast<std::int64_t>(expected.size()));
    }
    auto db = inspect();
    EXPECT_EQ(wordsBesideFullText(db), decltype(wordsBesideFullText(db)){});
}

TEST_F(MailFtsSubstringTest, aPieceOfAWordIsFoundThroughTheWordsAlone) {
    const auto store = openStore();
    writeMails(*store);
    // Without the rows' trigrams, only the words can answer.
    inspect().exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings) VALUES ('delete-all')");
    EXPECT_THAT(idsOf(store->search("ellok", 10, false, false)), ElementsAre("<kitty@x>"));
    EXPECT_EQ(idsOf(store->search("BERWEIS", 10, false, true)), likeScan("BERWEIS"));
    EXPECT_EQ(store->count("qzk1"), 1);
    // Texts with other characters, and pieces of too many words, are the trigrams' to answer.
    EXPECT_THAT(idsOf(store->search("0%-R", 10, false, false)), IsEmpty());
    EXPECT_EQ(store->count("qzk"), 0);
}

TEST_F(MailFtsSubstringTest, theIndexFollowsInsertsUpdatesAndDeletes) {
    const auto store = openStore();
    writeMails(*store);
    expectIndexMatchesRows();
    EXPECT_EQ(indexedRows("ell"), 3);

    // Written again, appended to, moved, duplicated and removed.
    store->upsertBatch({mailItem("<kitty@x>", "purring", 1.8e9, "Kitty")});
    EXPECT_TRUE(store->appendContent("<pfad@x>", "Anhang mit zebrafink"));
    store->updateMailbox("imap://anna@mail.example/Archiv", "<rabatt@x>");
    store->recordCopiesBatch({{1, "<bericht@x>", std::nullopt, true}});
    for (const auto& mail : substringMails) store->markSuccess(mail.externalId, std::nullopt, std::nullopt, {});
    EXPECT_EQ(store->deleteMessageIdsWithNoCopies(100), static_cast<std::int64_t>(substringMails.size()) - 1);
    expectIndexMatchesRows();
    EXPECT_EQ(indexedRows("ell"), 0);
    EXPECT_EQ(indexedRows("ebr"), 0);
    EXPECT_THAT(idsOf(store->search("uartalsb", 10, false, false)), ElementsAre("<bericht@x>"));

    store->upsertBatch({mailItem("<zebra@x>", "ein zebrafink", 1.9e9)});
    EXPECT_THAT(idsOf(store->search("ebrafi", 10, false, false)), ElementsAre("<zebra@x>"));
    EXPECT_TRUE(store->clearAll());
    EXPECT_EQ(indexedRows("ebr"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsSubstringQueue"), 0);
    EXPECT_EQ(complete(), 1);
}

TEST_F(MailFtsSubstringTest, changesNotYetInTheIndexAreFoundThroughTheQueue) {
    const auto store = openStore();
    writeMails(*store);
    // A write of another version leaves its change queued.
    inspect().exec("UPDATE mailFtsVirtualTable SET content = 'ein zebrafink' WHERE externalId = '<shout@x>'");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsSubstringQueue"), 2);
    EXPECT_THAT(idsOf(store->search("ebrafi", 10, false, false)), ElementsAre("<shout@x>"));
    EXPECT_EQ(store->count("xHELL"), 0);
    store->upsertBatch({mailItem("<next@x>", "next", 1.8e9)});
    expectIndexMatchesRows();
}

TEST_F(MailFtsSubstringTest, anEarlierFileAnswersByScanningUntilItsIndexIsBuilt) {
    {
        const auto store = openStore();
        writeMails(*store);
        // More mails than one step of the build takes.
        std::vector<MailFtsSqlite::UpsertItem> more;
        for (int i = 0; i < 600; ++i) more.push_back(mailItem("<more" + std::to_string(i) + "@x>", "mehr", 1.6e9 + i));
        store->upsertBatch(more);
    }
    // A file of an earlier version: no index tables, no triggers.
    inspect().exec("DROP TRIGGER mailFtsSubstrings_insert; DROP TRIGGER mailFtsSubstrings_delete;"
                   "DROP TRIGGER mailFtsSubstrings_update; DROP TABLE mailFtsSubstrings;"
                   "DROP TABLE mailFtsSubstringState; DROP TABLE mailFtsSubstringQueue;" +
                   dropWordIndex);
    const auto store = openStore();
    EXPECT_EQ(complete(), 0);
    EXPECT_EQ(indexedRows("ell"), 0);
    EXPECT_EQ(idsOf(store->search("ELL", 10, false, false)), likeScan("ELL"));
    EXPECT_EQ(store->count("ELL"), 3);

    // Writes before the build reaches the rows leave nothing queued.
    store->upsertBatch({mailItem("<kitty@x>", "purring", 1.8e9, "Kitty")});
    EXPECT_TRUE(store->appendContent("<pfad@x>", "Anhang mit zebrafink"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsSubstringQueue"), 0);

    EXPECT_TRUE(store->buildSubstringIndex(60));
    EXPECT_EQ(complete(), 1);
    expectIndexMatchesRows();
    EXPECT_EQ(idsOf(store->search("ELL", 10, false, false)), likeScan("ELL"));
    EXPECT_THAT(idsOf(store->search("ebrafi", 10, false, false)), ElementsAre("<pfad@x>"));
    EXPECT_TRUE(store->buildSubstringIndex(0));
}

TEST_F(MailFtsSubstringTest, aFileWithTheTrigramsButNoWordsAnswersThroughTheTrigramsUntilItsWordsAreBuilt) {
    {
        const auto store = openStore();
        writeMails(*store);
        std::vector<MailFtsSqlite::UpsertItem> more;
        for (int i = 0; i < 600; ++i)
            more.push_back(mailItem("<more" + std::to_string(i) + "@x>", "mehr" + std::to_string(i), 1.6e9 + i));
        store->upsertBatch(more);
    }
    inspect().exec(dropWordIndex);
    const auto store = openStore();
    EXPECT_EQ(complete(), 1);
    EXPECT_EQ(wordsComplete(), 0);
    EXPECT_EQ(idsOf(store->search("ellok", 10, false, false)), likeScan("ellok"));
    // Writes before the build reach the words already.
    store->upsertBatch({mailItem("<zebra@x>", "ein zebrafink", 1.9e9)});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailFtsWords WHERE word = 'zebrafink'"), 1);

    EXPECT_TRUE(store->buildSubstringIndex(0));
    EXPECT_EQ(wordsComplete(), 1);
    auto db = inspect();
    EXPECT_EQ(wordsBesideFullText(db), decltype(wordsBesideFullText(db)){});
    EXPECT_THAT(idsOf(store->search("ebrafi", 10, false, false)), ElementsAre("<zebra@x>"));
    EXPECT_EQ(idsOf(store->search("hr597", 10, false, false)), likeScan("hr597"));
}

TEST_F(MailFtsSubstringTest, aBuildThatStoppedHalfwayGoesOnWhereItWas) {
    const auto store = openStore();
    writeMails(*store);
    // As a build leaves a file of an earlier version after indexing the first three rows.
    inspect().exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings) VALUES ('delete-all');"
                   "UPDATE mailFtsSubstringState SET indexedThrough = 3, complete = 0;"
                   "INSERT INTO mailFtsSubstrings (rowid, c0content, c2subject, c3sender) "
                   "SELECT docid, c0content, c2subject, c3sender FROM mailFtsVirtualTable_content WHERE docid <= 3;" +
                   dropWordIndex);
    const auto reopened = openStore();
    // Changes on both sides of the point the build reached.
    EXPECT_TRUE(reopened->appendContent("<rabatt@x>", "zebrafink"));
    EXPECT_TRUE(reopened->appendContent("<kitty@x>", "gnutiere"));
    reopened->upsertBatch({mailItem("<bericht@x>", "neu geschrieben", 1.8e9, "Bericht")});
    EXPECT_THAT(idsOf(reopened->search("ebrafi", 10, false, false)), ElementsAre("<rabatt@x>"));
    EXPECT_TRUE(reopened->buildSubstringIndex(0));
    expectIndexMatchesRows();
    EXPECT_THAT(idsOf(reopened->search("artalsb", 10, false, false)), IsEmpty());
    EXPECT_THAT(idsOf(reopened->search("utier", 10, false, false)), ElementsAre("<kitty@x>"));
}

// Stored bytes that are not valid UTF-8 (raw Latin-1): LIKE reads a lone
// continuation byte as that code point and a lone lead byte as U+FFFD, so
// the word index must find the words as LIKE reads them.
TEST_F(MailFtsSubstringTest, bytesThatAreNotUtf8AreFoundAsLikeReadsThem) {
    const auto store = openStore();
    writeMails(*store);
    store->upsertBatch({mailItem("<latin@x>", "Heute 20\xB0" "C und 100\xA3 Miete", 1.95e9)});
    ASSERT_TRUE(store->buildSubstringIndex(0));
    for (const std::string text : {"20\xC2\xB0" "c", "00\xC2\xA3", "f\xEF\xBF\xBDL", "ELLOK"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(idsOf(store->search(text, 10, false, false)), likeScan(text));
        EXPECT_EQ(store->count(text), static_cast<std::int64_t>(likeScan(text).size()));
    }
}

} // namespace
} // namespace trovix::mail
