// Opening the mail full-text database, its schema and upgrade step, the row
// key, the removal of one mail, and the handling of damaged files.
//
// Schema (every statement IF NOT EXISTS, so opening an existing file changes
// nothing; the FTS4 table has no options and SQLite's simple tokenizer):
//
//   mailFtsVirtualTable  fts4(content, externalId, subject, sender, mailbox,
//                        dateSent, dateReceived, contentHash)
//   mailFtsMeta          externalId TEXT PRIMARY KEY, indexStatus TEXT NOT NULL,
//                        attemptCount INTEGER NOT NULL DEFAULT 0, emlxMtime REAL,
//                        lastAttemptedAt REAL NOT NULL, errorReason TEXT,
//                        envelopeRowid INTEGER, attachmentScan INTEGER NOT NULL
//                        DEFAULT 0 (added by createAttachmentTables)
//                        idx_meta_status (indexStatus, attemptCount),
//                        idx_meta_envelopeRowid (envelopeRowid),
//                        idx_meta_attachmentScan (attachmentScan, indexStatus)
//   mailFtsCopies        envelopeRowid INTEGER PRIMARY KEY, externalId TEXT NOT
//                        NULL, mailbox TEXT, lastSeenAt REAL NOT NULL,
//                        resolved INTEGER NOT NULL DEFAULT 0
//                        idx_copies_externalId (externalId)
//   mailFtsIndexState    id INTEGER PRIMARY KEY CHECK(id=0), fingerprintHi
//                        INTEGER, fingerprintLo INTEGER, fullyCovered INTEGER
//                        NOT NULL DEFAULT 0, dbVersion TEXT, updatedAt REAL
//   mailFtsAppendix      id INTEGER PRIMARY KEY AUTOINCREMENT, externalId TEXT
//                        NOT NULL, text TEXT NOT NULL, createdAt REAL NOT NULL
//                        idx_appendix_externalId (externalId)
//   mailFtsPunctuation   docid INTEGER PRIMARY KEY, marks TEXT NOT NULL: the
//                        marks of a full-text row whose folding blanked
//                        something (internal/MailIndexText.hpp)
//   mailFtsTextsToReread externalId TEXT PRIMARY KEY: mails stored before the
//                        marks, whose text the indexer reads once more
//
// All times are seconds since 1970 (UTC) as doubles. Connection settings, in
// this order: busy timeout 5000 ms, "PRAGMA journal_mode=WAL", "PRAGMA
// synchronous=NORMAL", "PRAGMA journal_size_limit" (the shards' limit, so that
// the log shrinks back after a checkpoint), a memory map of 1 GiB. Open and
// pragma failures are printed on standard output and leave the object without
// connection; a schema failure is printed too, and the connection stays with
// what was created.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailSnippetChoice.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace trovix::mail {

using internal::integerColumn;

namespace {

constexpr int busyTimeoutMs = 5000;

// Reads through a memory map of up to this size: a search that sorts its
// matches reads one page per matching mail, and mapped pages cost no system
// call each. Only address space is reserved, not memory.
constexpr const char* mmapPragma = "PRAGMA mmap_size=1073741824";

constexpr const char* createFtsTable = "CREATE VIRTUAL TABLE IF NOT EXISTS mailFtsVirtualTable USING fts4("
                                       "content, externalId, subject, sender, mailbox, dateSent, dateReceived, "
                                       "contentHash)";

// The stored rows (FTS4's own content table) by date, so that the newest
// matches of a frequent word are found without reading every match's row.
// SQLite keeps it up to date with every write of the full-text table; a file
// without it gets it at its next open (one pass over the rows).
constexpr const char* createDateIndex = "CREATE INDEX IF NOT EXISTS idx_content_dateReceived "
                                        "ON mailFtsVirtualTable_content(c6dateReceived)";

constexpr const char* metaScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsMeta (
    externalId TEXT PRIMARY KEY,
    indexStatus TEXT NOT NULL,
    attemptCount INTEGER NOT NULL DEFAULT 0,
    emlxMtime REAL,
    lastAttemptedAt REAL NOT NULL,
    errorReason TEXT,
    envelopeRowid INTEGER
);
CREATE INDEX IF NOT EXISTS idx_meta_status ON mailFtsMeta(indexStatus, attemptCount);
CREATE INDEX IF NOT EXISTS idx_meta_envelopeRowid ON mailFtsMeta(envelopeRowid);
)sql";

constexpr const char* copiesAndStateScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsCopies (
    envelopeRowid INTEGER PRIMARY KEY,
    externalId TEXT NOT NULL,
    mailbox TEXT,
    lastSeenAt REAL NOT NULL,
    resolved INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_copies_externalId ON mailFtsCopies(externalId);
CREATE TABLE IF NOT EXISTS mailFtsIndexState (
    id INTEGER PRIMARY KEY CHECK(id=0),
    fingerprintHi INTEGER,
    fingerprintLo INTEGER,
    fullyCovered INTEGER NOT NULL DEFAULT 0,
    dbVersion TEXT,
    updatedAt REAL
);
)sql";

constexpr const char* appendixScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsAppendix (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    externalId TEXT NOT NULL,
    text TEXT NOT NULL,
    createdAt REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_appendix_externalId ON mailFtsAppendix(externalId);
)sql";

constexpr const char* shownTextScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsPunctuation (
    docid INTEGER PRIMARY KEY,
    marks TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS mailFtsTextsToReread (
    externalId TEXT PRIMARY KEY
);
)sql";

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

} // namespace

std::filesystem::path mailIndexDirectory() {
    return platform::paths::applicationSupportDir() / "MailIndex";
}

MailFtsSqlite::MailFtsSqlite(const platform::Clock& clock)
    : clock(clock), directory(mailIndexDirectory()), file(directory / mailFtsFileName) {
    Session session(*this);
    open();
}

MailFtsSqlite::~MailFtsSqlite() = default;

bool MailFtsSqlite::isOpen() const {
    std::lock_guard lock(mutex);
    return connection != nullptr;
}

void MailFtsSqlite::close() {
    std::lock_guard lock(mutex);
    if (!connection) return;
    storage::checkpointShard(*connection);
    dropConnection();
}

bool MailFtsSqlite::wasRecreated() const {
    std::lock_guard lock(mutex);
    return recreated;
}

std::int64_t MailFtsSqlite::rowKey(std::string_view externalId) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(externalId.data()), externalId.size(), digest);
    std::uint64_t key = 0;
    for (int i = 7; i >= 0; --i) key = (key << 8) | digest[i];
    return static_cast<std::int64_t>(key);
}

double MailFtsSqlite::now() const {
    return internal::wallSeconds(clock);
}

// --- Opening ---------------------------------------------------------------------

void MailFtsSqlite::open() {
    dropConnection();
    dateIndex = false;
    substringIndex = false;
    substringIndexComplete = false;
    wordIndexComplete = false;
    storage::configureSqlite();
    std::error_code error;
    if (!std::filesystem::exists(directory, error)) {
        std::filesystem::create_directories(directory, error);
        if (error) {
            storage::printStoreLine("MailFtsSqlite init failed: " + error.message());
            return;
        }
    }
    const bool firstOpen = !internal::openedBefore(file);
    // A damaged file is set aside once and the open tried again on a new file.
    for (int attempt = 0; attempt < 2 && !connection; ++attempt) {
        try {
            auto opened = std::make_unique<SQLite::Database>(
                file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, busyTimeoutMs);
            opened->exec("PRAGMA journal_mode=WAL");
            opened->exec("PRAGMA synchronous=NORMAL");
            opened->exec("PRAGMA journal_size_limit=" + std::to_string(storage::walSizeLimitBytes));
            storage::setLogWriteBack(opened->getHandle());
            opened->exec(mmapPragma);
            if (firstOpen && attempt == 0) internal::checkIntegrity(*opened);
            internal::SnippetChoice::registerFunction(*opened, &snippetChoice);
            statements = std::make_unique<storage::StatementCache>(*opened);
            connection = std::move(opened);
        } catch (const std::exception& failure) {
            if (attempt == 0 && storage::isDamagedFileError(failure)) {
                setAsideDamagedFile();
                continue;
            }
            storage::printStoreLine(std::string("MailFtsSqlite init failed: ") + failure.what());
            return;
        }
    }
    const auto identity = identityOf(file);
    fileDevice = identity ? identity->device : 0;
    fileInode = identity ? identity->inode : 0;
    seenReplacements = internal::replacementCount();
    initSchema(firstOpen);
}

void MailFtsSqlite::initSchema(bool firstOpen) {
    try {
        connection->exec(createFtsTable);
        connection->exec(metaScript);
        connection->exec(copiesAndStateScript);
        connection->exec(appendixScript);
        connection->exec(shownTextScript);
        createAttachmentTables();
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite schema init failed: ", failure);
        return;
    }
    try {
        connection->exec(createDateIndex);
        dateIndex = true;
    } catch (const std::exception& failure) {
        dateIndex = false; // searches sort their matches instead
        noteFailure("MailFtsSqlite date index failed: ", failure);
    }
    createSubstringIndex();
    if (firstOpen) backfillMetaFromFts();
    internal::noteOpened(file);
}

// A file written before the status ledger existed holds full-text rows without
// ledger rows: they count as indexed.
void MailFtsSqlite::backfillMetaFromFts() {
    try {
        SQLite::Statement count(*connection, "SELECT COUNT(*) FROM mailFtsVirtualTable f WHERE NOT EXISTS ("
                                             "SELECT 1 FROM mailFtsMeta m WHERE m.externalId = f.externalId)");
        const auto missing = count.executeStep() ? integerColumn(count.getColumn(0)) : std::nullopt;
        if (!missing || *missing <= 0) return;
        SQLite::Statement insert(*connection,
                                 "INSERT OR IGNORE INTO mailFtsMeta (externalId, indexStatus, attemptCount, "
                                 "lastAttemptedAt) SELECT f.externalId, 'success', 0, ? FROM mailFtsVirtualTable f "
                                 "LEFT JOIN mailFtsMeta m ON m.externalId = f.externalId WHERE m.externalId IS NULL");
        insert.bind(1, now());
        insert.exec();
        ula::logMessage("MailFtsSqlite: backfilled " + std::to_string(*missing) + " meta entries from FTS");
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.backfillMetaFromFts failed: ", failure);
    }
}

// --- Failures and damaged files ------------------------------------------------------

void MailFtsSqlite::noteDamage(const std::exception& error) {
    if (storage::isDamagedFileError(error)) damaged = true;
}

void MailFtsSqlite::noteFailure(std::string_view prefix, const std::exception& error) {
    ula::logMessage(std::string(prefix) + error.what());
    noteDamage(error);
}

void MailFtsSqlite::printFailure(std::string_view prefix, const std::exception& error) {
    storage::printStoreLine(std::string(prefix) + error.what());
    noteDamage(error);
}

// Closes the connection without deleting the -wal and -shm files by their
// names: after a replacement those names belong to the new file.
void MailFtsSqlite::closeKeepingSideFiles() {
    if (!connection) return;
    int persist = 1;
    sqlite3_file_control(connection->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    dropConnection();
}

void MailFtsSqlite::dropConnection() {
    statements.reset();
    connection.reset();
}

void MailFtsSqlite::setAsideDamagedFile() {
    if (storage::setAsideDamagedShard(file).empty()) return;
    internal::noteReplacement();
    recreated = true;
}

void MailFtsSqlite::recoverIfDamaged() {
    if (!damaged) return;
    damaged = false;
    closeKeepingSideFiles();
    // Another object may have replaced the file already: then only follow it.
    const auto identity = identityOf(file);
    if (identity && identity->device == fileDevice && identity->inode == fileInode) setAsideDamagedFile();
    open();
}

void MailFtsSqlite::followReplacedFile() {
    const auto replacements = internal::replacementCount();
    if (replacements == seenReplacements || !connection) return;
    seenReplacements = replacements;
    const auto identity = identityOf(file);
    if (identity && identity->device == fileDevice && identity->inode == fileInode) return;
    closeKeepingSideFiles();
    open();
}

// --- Removal of one mail ---------------------------------------------------------------

void MailFtsSqlite::purgeMail(const std::string& externalId, bool includingCopies) {
    SQLite::Statement meta(*connection, "DELETE FROM mailFtsMeta WHERE externalId = ?");
    meta.bind(1, externalId);
    meta.exec();
    const auto key = rowKey(externalId);
    SQLite::Statement marks(*connection, "DELETE FROM mailFtsPunctuation WHERE docid IN (SELECT docid FROM "
                                         "mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND contentHash = ?)");
    marks.bind(1, internal::rowKeyMatchText(key));
    marks.bind(2, key);
    marks.exec();
    SQLite::Statement rows(*connection,
                           "DELETE FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND contentHash = ?");
    rows.bind(1, internal::rowKeyMatchText(key));
    rows.bind(2, key);
    rows.exec();
    SQLite::Statement appendix(*connection, "DELETE FROM mailFtsAppendix WHERE externalId = ?");
    appendix.bind(1, externalId);
    appendix.exec();
    SQLite::Statement attachmentRows(*connection, "DELETE FROM mailFtsAttachments WHERE externalId = ?");
    attachmentRows.bind(1, externalId);
    attachmentRows.exec();
    if (!includingCopies) return;
    SQLite::Statement copyRows(*connection, "DELETE FROM mailFtsCopies WHERE externalId = ?");
    copyRows.bind(1, externalId);
    copyRows.exec();
}

} // namespace trovix::mail
