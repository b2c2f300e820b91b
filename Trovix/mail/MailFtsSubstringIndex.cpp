// The substring index: the trigrams of the searched columns (subject, sender,
// content), so that the substring fallback of a search reads the rows that
// hold every trigram of the text instead of every row of the file.
//
//   mailFtsSubstrings      fts5(c0content, c2subject, c3sender), trigram
//                          tokenizer (case folded), detail=none, columnsize=0,
//                          external content: the rows of FTS4's own content
//                          table mailFtsVirtualTable_content (rowid = docid),
//                          so the text is not stored twice
//   mailFtsSubstringState  one row (id 0): indexedThrough (the docid the
//                          build has reached, NULL before its first step),
//                          complete (1 once every row is indexed)
//   mailFtsSubstringQueue  changes of indexed rows not yet in the index, in
//                          order: docid, removed (1 for a row that went),
//                          and the row's searched columns
//   triggers               on mailFtsVirtualTable_content: every insert,
//                          update and delete of a row the build has reached
//                          (or of any row once complete) is queued by the
//                          statement that makes it, whichever code path
//                          writes (a trigger can't write the FTS5 table
//                          itself: FTS4 writes its rows from inside its own
//                          virtual table update)
//
// The writes of the mail store replay the queue into the index before they
// commit (applySubstringChanges); a row still queued is a candidate of every
// substring search, so the index and the queue together always answer for
// the rows as they are. With detail=none the index holds which rows contain
// a trigram, not where: a search asks for the rows holding all of the text's
// trigrams and keeps its LIKE conditions, so SQLite tests every candidate and
// the hits stay exactly those of the plain LIKE scan. The candidates are
// never fewer than the LIKE hits: the tokenizer folds case for all of
// Unicode, LIKE only for ASCII.
//
// A file made before the index gets the empty table at its next open and is
// indexed in steps by buildSubstringIndex, in docid order, one short
// transaction each; until the build is complete, searches scan as before.
//
// Without positions, the rows holding every trigram of a piece of a frequent
// word are many more than those holding the piece: each is read and tested.
// A text made only of word characters of the full-text index's tokenizer
// (ASCII letters and digits, every byte beyond ASCII) can only occur inside
// one of its words, so a second index answers it through the words:
//
//   mailFtsWords           id, word: every word of subject, sender and
//                          content as the full-text index holds it (ASCII
//                          folded to lower case), each once; words of rows
//                          that went stay, and match no row
//   mailFtsWordTrigrams    fts5(word), trigram tokenizer, detail=none,
//                          external content mailFtsWords; filled by a
//                          trigger on mailFtsWords
//   mailFtsWordState       as mailFtsSubstringState, for the words
//
// The words holding the text (their trigrams, then instr on the word) give a
// full-text query of those words in the three columns; its rows, with the
// queued ones, are the candidates that LIKE tests. The words of queued rows
// are added when the queue is replayed, so the word index follows every
// write once the trigram index is complete; its own build starts only then,
// and until it is complete the trigram index answers.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <unordered_set>

namespace trovix::mail {

using internal::integerColumn;

namespace {

constexpr const char* substringIndexScript = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS mailFtsSubstrings USING fts5(
    c0content, c2subject, c3sender,
    content='mailFtsVirtualTable_content', content_rowid='docid',
    tokenize='trigram', detail=none, columnsize=0);
CREATE TABLE IF NOT EXISTS mailFtsSubstringState (
    id INTEGER PRIMARY KEY CHECK(id=0),
    indexedThrough INTEGER,
    complete INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS mailFtsSubstringQueue (
    id INTEGER PRIMARY KEY,
    docid INTEGER NOT NULL,
    removed INTEGER NOT NULL,
    c0content, c2subject, c3sender
);
CREATE TRIGGER IF NOT EXISTS mailFtsSubstrings_insert AFTER INSERT ON mailFtsVirtualTable_content
WHEN (SELECT complete OR new.docid <= indexedThrough FROM mailFtsSubstringState)
BEGIN
    INSERT INTO mailFtsSubstringQueue (docid, removed, c0content, c2subject, c3sender)
    VALUES (new.docid, 0, new.c0content, new.c2subject, new.c3sender);
END;
CREATE TRIGGER IF NOT EXISTS mailFtsSubstrings_delete AFTER DELETE ON mailFtsVirtualTable_content
WHEN (SELECT complete OR old.docid <= indexedThrough FROM mailFtsSubstringState)
BEGIN
    INSERT INTO mailFtsSubstringQueue (docid, removed, c0content, c2subject, c3sender)
    VALUES (old.docid, 1, old.c0content, old.c2subject, old.c3sender);
END;
CREATE TRIGGER IF NOT EXISTS mailFtsSubstrings_update AFTER UPDATE ON mailFtsVirtualTable_content
BEGIN
    INSERT INTO mailFtsSubstringQueue (docid, removed, c0content, c2subject, c3sender)
    SELECT old.docid, 1, old.c0content, old.c2subject, old.c3sender
    WHERE (SELECT complete OR old.docid <= indexedThrough FROM mailFtsSubstringState);
    INSERT INTO mailFtsSubstringQueue (docid, removed, c0content, c2subject, c3sender)
    SELECT new.docid, 0, new.c0content, new.c2subject, new.c3sender
    WHERE (SELECT complete OR new.docid <= indexedThrough FROM mailFtsSubstringState);
END;
-- A file without mails is complete from the start.
INSERT OR IGNORE INTO mailFtsSubstringState (id, indexedThrough, complete)
SELECT 0, NULL, NOT EXISTS (SELECT 1 FROM mailFtsVirtualTable_content);
)sql";

constexpr const char* wordIndexScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsWords (
    id INTEGER PRIMARY KEY,
    word TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS mailFtsWordTrigrams USING fts5(
    word, content='mailFtsWords', content_rowid='id',
    tokenize='trigram', detail=none, columnsize=0);
CREATE TRIGGER IF NOT EXISTS mailFtsWords_insert AFTER INSERT ON mailFtsWords
BEGIN
    INSERT INTO mailFtsWordTrigrams (rowid, word) VALUES (new.id, new.word);
END;
CREATE TABLE IF NOT EXISTS mailFtsWordState (
    id INTEGER PRIMARY KEY CHECK(id=0),
    indexedThrough INTEGER,
    complete INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO mailFtsWordState (id, indexedThrough, complete)
SELECT 0, NULL, NOT EXISTS (SELECT 1 FROM mailFtsVirtualTable_content);
)sql";

// Rows indexed per statement of a build step.
constexpr std::int64_t buildBatch = 500;

// Words written by one statement.
constexpr std::size_t wordsPerInsert = 256;

// A piece held by more words than this is searched through the trigrams of
// the rows: the full-text query of all its words would cost more.
constexpr std::int64_t maxPieceWords = 200;

// The full-text index's tokenizer (SQLite's simple tokenizer): a word is a
// run of bytes other than the ASCII characters that are neither letters nor
// digits, with ASCII upper case folded to lower case; a U+0000 ends the text.
bool isSimpleTokenByte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char simpleTokenFolded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void addSimpleTokens(std::string_view text, std::unordered_set<std::string>& words) {
    text = text.substr(0, text.find('\0'));
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !isSimpleTokenByte(static_cast<unsigned char>(text[at]))) ++at;
        const auto start = at;
        while (at < text.size() && isSimpleTokenByte(static_cast<unsigned char>(text[at]))) ++at;
        if (at == start) continue;
        std::string word(text.substr(start, at - start));
        std::transform(word.begin(), word.end(), word.begin(), simpleTokenFolded);
        words.insert(std::move(word));
    }
}

} // namespace

void MailFtsSqlite::createSubstringIndex() {
    try {
        // An open of a file that has them takes no write lock.
        SQLite::Statement existing(*connection, "SELECT count(*) FROM sqlite_master WHERE name IN "
                                                "('mailFtsSubstringState', 'mailFtsWordState')");
        if (!existing.executeStep() || existing.getColumn(0).getInt() != 2) {
            internal::ImmediateTransaction transaction(*connection);
            connection->exec(substringIndexScript);
            connection->exec(wordIndexScript);
            transaction.commit();
        }
        substringIndex = true;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite substring index failed: ", failure);
    }
}

void MailFtsSqlite::applySubstringChanges() {
    if (!substringIndex) return;
    SQLite::Statement added(*connection,
                            "SELECT c0content, c2subject, c3sender FROM mailFtsSubstringQueue WHERE removed = 0");
    addWords(added);
    // In queue order; the FTS5 command column is NULL for a plain insert.
    connection->exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings, rowid, c0content, c2subject, c3sender) "
                     "SELECT CASE WHEN removed THEN 'delete' END, docid, c0content, c2subject, c3sender "
                     "FROM mailFtsSubstringQueue ORDER BY id");
    connection->exec("DELETE FROM mailFtsSubstringQueue");
}

std::int64_t MailFtsSqlite::addWords(SQLite::Statement& rows) {
    std::unordered_set<std::string> words;
    std::int64_t read = 0;
    while (rows.executeStep()) {
        ++read;
        for (int column = 0; column < rows.getColumnCount(); ++column)
            if (const auto value = rows.getColumn(column); !value.isNull()) addSimpleTokens(value.getString(), words);
    }
    // Most words are known already; looked up in order, they are found on
    // pages just read.
    std::vector<std::string> sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    // Many words a statement: the statement's own cost is paid once for them.
    const auto insertStatement = [&](std::size_t count) {
        std::string sql = "INSERT OR IGNORE INTO mailFtsWords (word) VALUES (?)";
        for (std::size_t i = 1; i < count; ++i) sql += ",(?)";
        return SQLite::Statement(*connection, sql);
    };
    std::optional<SQLite::Statement> full;
    for (std::size_t first = 0; first < sorted.size(); first += wordsPerInsert) {
        const auto count = std::min(wordsPerInsert, sorted.size() - first);
        std::optional<SQLite::Statement> rest;
        if (count == wordsPerInsert && !full) full.emplace(insertStatement(count));
        auto& insert = count == wordsPerInsert ? *full : rest.emplace(insertStatement(count));
        for (std::size_t i = 0; i < count; ++i) insert.bind(static_cast<int>(i + 1), sorted[first + i]);
        insert.exec();
        insert.reset();
    }
    return read;
}

std::optional<std::string> MailFtsSqlite::wordPiece(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return isSimpleTokenByte(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    std::string piece(text);
    std::transform(piece.begin(), piece.end(), piece.begin(), simpleTokenFolded);
    return piece;
}

std::optional<std::vector<std::string>> MailFtsSqlite::wordsHolding(const std::string& piece,
                                                                    const std::string& trigramMatch) {
    if (!wordIndexReady()) return std::nullopt;
    // LIKE, not a byte-wise find: LIKE reads stored bytes that are not valid
    // UTF-8 as characters (a lone continuation byte as its code point), as the
    // final LIKE test of the mails does. The piece holds no LIKE wildcard.
    try {
        auto query = statements->get("SELECT word FROM mailFtsWords WHERE id IN (SELECT rowid FROM "
                                     "mailFtsWordTrigrams WHERE mailFtsWordTrigrams MATCH ?) "
                                     "AND word LIKE '%' || ? || '%' LIMIT ?");
        internal::bindAll(*query, {trigramMatch, piece, maxPieceWords + 1});
        std::vector<std::string> words;
        while (query->executeStep()) {
            if (static_cast<std::int64_t>(words.size()) == maxPieceWords) return std::nullopt;
            words.push_back(query->getColumn(0).getString());
        }
        return words;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.wordsHolding error: ", failure);
        return std::nullopt;
    }
}

void MailFtsSqlite::clearSubstringIndex() {
    if (!substringIndex) return;
    connection->exec("DELETE FROM mailFtsSubstringQueue");
    connection->exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings) VALUES ('delete-all')");
    connection->exec("DELETE FROM mailFtsWords");
    connection->exec("INSERT INTO mailFtsWordTrigrams (mailFtsWordTrigrams) VALUES ('delete-all')");
}

bool MailFtsSqlite::indexComplete(const char* stateTable, bool& known) {
    if (known || !substringIndex) return known;
    try {
        SQLite::Statement state(*connection, std::string("SELECT complete FROM ") + stateTable + " WHERE id = 0");
        known = state.executeStep() && integerColumn(state.getColumn(0)).value_or(0) != 0;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.indexComplete failed: ", failure);
    }
    return known;
}

bool MailFtsSqlite::substringIndexReady() {
    return indexComplete("mailFtsSubstringState", substringIndexComplete);
}

bool MailFtsSqlite::wordIndexReady() {
    return indexComplete("mailFtsWordState", wordIndexComplete);
}

bool MailFtsSqlite::buildSubstringIndex(double budgetSeconds) {
    Session session(*this);
    if (!connection) return false;
    if (substringIndexReady() && wordIndexReady()) return true;
    try {
        const auto started = clock.now();
        // The trigrams first: the words follow every write only once they are complete.
        const auto trigrams = buildInSlices("mailFtsSubstringState", budgetSeconds, [&](const std::string& range) {
            SQLite::Statement insert(*connection, "INSERT INTO mailFtsSubstrings (rowid, c0content, c2subject, "
                                                  "c3sender) SELECT docid, c0content, c2subject, c3sender FROM "
                                                  "mailFtsVirtualTable_content WHERE " +
                                                      range);
            return std::int64_t{insert.exec()};
        });
        if (!trigrams) return false;
        substringIndexComplete = true;
        const auto words = buildInSlices("mailFtsWordState", budgetSeconds, [&](const std::string& range) {
            SQLite::Statement rows(*connection, "SELECT c0content, c2subject, c3sender FROM "
                                                "mailFtsVirtualTable_content WHERE " +
                                                    range);
            return addWords(rows);
        });
        if (!words) return false;
        wordIndexComplete = true;
        ula::logMessage("MailFtsSqlite: substring index built, trigrams of " + std::to_string(*trigrams) +
                        " mails and words of " + std::to_string(*words) + " in " +
                        std::to_string(std::chrono::duration<double>(clock.now() - started).count()) + " s");
        return true;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.buildSubstringIndex failed: ", failure);
        return false;
    }
}

std::optional<std::int64_t> MailFtsSqlite::buildInSlices(const std::string& stateTable, double budgetSeconds,
                                                         const std::function<std::int64_t(const std::string&)>& index) {
    const auto budget = platform::seconds(budgetSeconds);
    std::int64_t indexed = 0;
    bool complete = false;
    while (!complete) {
        const auto sliceStart = clock.now();
        internal::ImmediateTransaction slice(*connection);
        applySubstringChanges();
        std::optional<std::int64_t> through;
        {
            SQLite::Statement state(*connection, "SELECT indexedThrough, complete FROM " + stateTable);
            if (!state.executeStep()) return std::nullopt;
            through = integerColumn(state.getColumn(0));
            complete = integerColumn(state.getColumn(1)).value_or(0) != 0;
        }
        while (!complete) {
            const std::string after = through ? "docid > " + std::to_string(*through) : "1";
            SQLite::Statement last(*connection, "SELECT max(docid) FROM (SELECT docid FROM "
                                                "mailFtsVirtualTable_content WHERE " +
                                                    after + " ORDER BY docid LIMIT ?)");
            last.bind(1, buildBatch);
            const auto batchEnd = last.executeStep() ? integerColumn(last.getColumn(0)) : std::nullopt;
            if (batchEnd) {
                indexed += index(after + " AND docid <= " + std::to_string(*batchEnd));
                through = batchEnd;
            }
            complete = !batchEnd;
            SQLite::Statement record(*connection, "UPDATE " + stateTable + " SET indexedThrough = ?, complete = ?");
            internal::bindAll(record, {internal::optionalValue(through), std::int64_t{complete ? 1 : 0}});
            record.exec();
            if (clock.now() - sliceStart >= budget) break;
        }
        slice.commit();
    }
    return indexed;
}

} // namespace trovix::mail
