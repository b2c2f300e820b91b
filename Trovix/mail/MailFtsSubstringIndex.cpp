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

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <unicode/utf8.h>

#include <algorithm>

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

// Rows indexed per statement of a build step.
constexpr std::int64_t buildBatch = 500;

// A text longer than this many trigrams asks for the first ones only: the
// candidates stay a superset of the hits, and the query stays small.
constexpr std::size_t maxQueryTrigrams = 64;

} // namespace

void MailFtsSqlite::createSubstringIndex() {
    try {
        // An open of a file that has it takes no write lock.
        SQLite::Statement exists(*connection, "SELECT 1 FROM sqlite_master WHERE name = 'mailFtsSubstringState'");
        if (exists.executeStep()) {
            substringIndex = true;
            return;
        }
        internal::ImmediateTransaction transaction(*connection);
        connection->exec(substringIndexScript);
        transaction.commit();
        substringIndex = true;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite substring index failed: ", failure);
    }
}

void MailFtsSqlite::applySubstringChanges() {
    if (!substringIndex) return;
    // In queue order; the FTS5 command column is NULL for a plain insert.
    connection->exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings, rowid, c0content, c2subject, c3sender) "
                     "SELECT CASE WHEN removed THEN 'delete' END, docid, c0content, c2subject, c3sender "
                     "FROM mailFtsSubstringQueue ORDER BY id");
    connection->exec("DELETE FROM mailFtsSubstringQueue");
}

std::optional<std::string> MailFtsSqlite::substringMatchText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::vector<std::int32_t> starts;
    for (std::int32_t at = 0; at < length;) {
        starts.push_back(at);
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // The tokenizer and LIKE read such bytes each their own way.
        if (c <= 0) return std::nullopt;
    }
    starts.push_back(length);
    if (starts.size() < 4) return std::nullopt;
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size() && trigrams.size() < maxQueryTrigrams; ++i) {
        std::string quoted = "\"";
        for (char c : text.substr(static_cast<std::size_t>(starts[i]),
                                  static_cast<std::size_t>(starts[i + 3] - starts[i]))) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
        if (std::find(trigrams.begin(), trigrams.end(), quoted) == trigrams.end()) trigrams.push_back(quoted);
    }
    std::string match;
    for (const auto& trigram : trigrams) {
        if (!match.empty()) match += " AND ";
        match += trigram;
    }
    return match;
}

void MailFtsSqlite::clearSubstringIndex() {
    if (!substringIndex) return;
    connection->exec("DELETE FROM mailFtsSubstringQueue");
    connection->exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings) VALUES ('delete-all')");
}

bool MailFtsSqlite::substringIndexReady() {
    if (substringIndexComplete || !substringIndex) return substringIndexComplete;
    try {
        SQLite::Statement state(*connection, "SELECT complete FROM mailFtsSubstringState WHERE id = 0");
        substringIndexComplete = state.executeStep() && integerColumn(state.getColumn(0)).value_or(0) != 0;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.substringIndexReady failed: ", failure);
    }
    return substringIndexComplete;
}

bool MailFtsSqlite::buildSubstringIndex(double budgetSeconds) {
    Session session(*this);
    if (!connection) return false;
    if (substringIndexReady()) return true;
    try {
        const auto budget = platform::seconds(budgetSeconds);
        const auto started = clock.now();
        std::int64_t indexed = 0;
        bool complete = false;
        while (!complete) {
            const auto sliceStart = clock.now();
            internal::ImmediateTransaction slice(*connection);
            applySubstringChanges();
            std::optional<std::int64_t> through;
            {
                SQLite::Statement state(*connection, "SELECT indexedThrough, complete FROM mailFtsSubstringState");
                if (!state.executeStep()) return false;
                through = integerColumn(state.getColumn(0));
                complete = integerColumn(state.getColumn(1)).value_or(0) != 0;
            }
            while (!complete) {
                const std::string after = through ? " WHERE docid > ?" : "";
                SQLite::Statement last(*connection, "SELECT max(docid) FROM (SELECT docid FROM "
                                                    "mailFtsVirtualTable_content" +
                                                        after + " ORDER BY docid LIMIT ?)");
                if (through) last.bind(1, *through);
                last.bind(through ? 2 : 1, buildBatch);
                const auto batchEnd = last.executeStep() ? integerColumn(last.getColumn(0)) : std::nullopt;
                if (batchEnd) {
                    SQLite::Statement insert(*connection,
                                             "INSERT INTO mailFtsSubstrings (rowid, c0content, c2subject, c3sender) "
                                             "SELECT docid, c0content, c2subject, c3sender FROM "
                                             "mailFtsVirtualTable_content WHERE docid <= ?" +
                                                 (through ? std::string(" AND docid > ?") : std::string()));
                    insert.bind(1, *batchEnd);
                    if (through) insert.bind(2, *through);
                    indexed += insert.exec();
                    through = batchEnd;
                }
                complete = !batchEnd;
                SQLite::Statement record(*connection,
                                         "UPDATE mailFtsSubstringState SET indexedThrough = ?, complete = ?");
                internal::bindAll(record, {internal::optionalValue(through), std::int64_t{complete ? 1 : 0}});
                record.exec();
                if (clock.now() - sliceStart >= budget) break;
            }
            slice.commit();
        }
        substringIndexComplete = true;
        ula::logMessage("MailFtsSqlite: substring index built, " + std::to_string(indexed) + " mails in " +
                        std::to_string(std::chrono::duration<double>(clock.now() - started).count()) + " s");
        return true;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.buildSubstringIndex failed: ", failure);
        return false;
    }
}

} // namespace trovix::mail
