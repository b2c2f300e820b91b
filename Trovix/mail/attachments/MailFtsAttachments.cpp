// The attachment ledger of the mail full-text database, and the copies of one
// mail as the attachment code reads them.
//
// Table mailFtsAttachments, one row per attachment part of a mail:
//
//   | column        | declaration               | content                                   |
//   |---------------|---------------------------|-------------------------------------------|
//   | externalId    | TEXT NOT NULL             | the mail                                  |
//   | partId        | TEXT NOT NULL             | dotted MIME part id (1, 2.1)              |
//   | name          | TEXT                      | file name; NULL when the part has none    |
//   | kind          | TEXT NOT NULL             | MailAttachmentKind raw value              |
//   | sizeBytes     | INTEGER                   | size as listed; NULL when unknown         |
//   | state         | TEXT NOT NULL             | MailAttachmentState raw value             |
//   | reason        | TEXT                      | reason code of the last outcome           |
//   | text          | TEXT                      | text of the last outcome that had text    |
//   | pagesDone     | INTEGER                   | pages read by the last outcome            |
//   | pagesTotal    | INTEGER                   | pages the last outcome saw                |
//   | attemptCount  | INTEGER NOT NULL DEFAULT 0| failed outcomes since the row was pending |
//   | lastAttemptAt | REAL                      | last outcome or download check            |
//   | firstSeenAt   | REAL NOT NULL             | insertion time                            |
//   | settingsHash  | INTEGER                   | settings of the last outcome              |
//
// PRIMARY KEY (externalId, partId); index idx_attachments_state (state,
// lastAttemptAt). The column attachmentScan of mailFtsMeta (0 not listed, 1
// listed, 2 no readable message file) with idx_meta_attachmentScan
// (attachmentScan, indexStatus) is added to files that lack it, 0 in every
// existing row, so their mails enter the attachment backlog.
//
// Rows that cannot be read (externalId, partId or state not text, or an
// unknown state) are skipped by every reader.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>

namespace trovix::mail {

using internal::bindAll;
using internal::integerColumn;
using internal::optionalValue;
using internal::realColumn;
using internal::textColumn;

namespace {

// IF NOT EXISTS makes the script repeatable but leaves an existing table as it is. A column added
// only here would be absent from older databases; it also needs an ALTER TABLE, as
// createAttachmentTables() does for attachmentScan.
constexpr const char* attachmentScript = R"sql(
CREATE TABLE IF NOT EXISTS mailFtsAttachments (
    externalId TEXT NOT NULL,
    partId TEXT NOT NULL,
    name TEXT,
    kind TEXT NOT NULL,
    sizeBytes INTEGER,
    state TEXT NOT NULL,
    reason TEXT,
    text TEXT,
    pagesDone INTEGER,
    pagesTotal INTEGER,
    attemptCount INTEGER NOT NULL DEFAULT 0,
    lastAttemptAt REAL,
    firstSeenAt REAL NOT NULL,
    settingsHash INTEGER,
    PRIMARY KEY (externalId, partId)
);
CREATE INDEX IF NOT EXISTS idx_attachments_state ON mailFtsAttachments(state, lastAttemptAt);
)sql";

// rawValue() indexes this array by the enum's value, so the order must be that of
// MailAttachmentState. The strings are stored in the database and repeated in SQL literals; after
// renaming one, existing rows would carry an unknown state and be skipped.
constexpr std::array<std::string_view, 6> stateNames{"pending", "awaitingDownload", "done",
                                                     "noText",  "skipped",          "failed"};

// Reads columns by position, so the SELECT in attachments() must keep its order of 13 columns. An
// unknown kind falls back to other, while an unknown state rejects the row, because no step could
// be chosen for it.
std::optional<MailAttachmentRecord> attachmentRecord(SQLite::Statement& row) {
    auto externalId = textColumn(row.getColumn(0));
    auto partId = textColumn(row.getColumn(1));
    const auto stateText = textColumn(row.getColumn(5));
    const auto state = stateText ? mailAttachmentState(*stateText) : std::nullopt;
    if (!externalId || !partId || !state) return std::nullopt;
    MailAttachmentRecord record;
    record.externalId = std::move(*externalId);
    record.partId = std::move(*partId);
    record.name = textColumn(row.getColumn(2));
    const auto kindText = textColumn(row.getColumn(3));
    record.kind =
        kindText ? mailAttachmentKind(*kindText).value_or(MailAttachmentKind::other) : MailAttachmentKind::other;
    record.sizeBytes = integerColumn(row.getColumn(4));
    record.state = *state;
    record.reason = textColumn(row.getColumn(6));
    record.text = textColumn(row.getColumn(7));
    record.pagesDone = integerColumn(row.getColumn(8));
    record.pagesTotal = integerColumn(row.getColumn(9));
    record.attemptCount = integerColumn(row.getColumn(10)).value_or(0);
    record.lastAttemptAt = realColumn(row.getColumn(11));
    record.firstSeenAt = realColumn(row.getColumn(12)).value_or(0);
    return record;
}

} // namespace

// The state must be one of the enumerators named in stateNames; the index is not checked.
std::string_view rawValue(MailAttachmentState state) {
    return stateNames[static_cast<std::size_t>(state)];
}

// Inverts rawValue() by comparing with each state's name, so the two can't drift apart. The match
// is exact, including case.
std::optional<MailAttachmentState> mailAttachmentState(std::string_view raw) {
    for (auto state : allMailAttachmentStates)
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

// Can run on every opening, because each step tolerates what already exists. It needs an open
// connection and an existing mailFtsMeta, and it lets exceptions pass to the caller.
void MailFtsSqlite::createAttachmentTables() {
    connection->exec(attachmentScript);
    bool hasScanColumn = false;
    {
        // table_info yields one row per column of the table, with the column's name at position 1.
        // The block ends the statement before the ALTER TABLE below changes that same table.
        SQLite::Statement columns(*connection, "PRAGMA table_info(mailFtsMeta)");
        while (columns.executeStep())
            hasScanColumn = hasScanColumn || textColumn(columns.getColumn(1)) == "attachmentScan";
    }
    // SQLite's ADD COLUMN has no IF NOT EXISTS, hence the check beforehand. A NOT NULL column can
    // be added to a filled table only with a default other than NULL.
    if (!hasScanColumn)
        connection->exec("ALTER TABLE mailFtsMeta ADD COLUMN attachmentScan INTEGER NOT NULL DEFAULT 0");
    // Has to follow the ALTER TABLE, since in an older database the indexed column does not exist
    // before it.
    connection->exec("CREATE INDEX IF NOT EXISTS idx_meta_attachmentScan ON mailFtsMeta(attachmentScan, indexStatus)");
}

// Merges a fresh listing of a mail's parts into the ledger in one transaction. Unknown parts are
// inserted; a known part changes only when it was awaiting its download and is now present.
// Listing a mail again therefore keeps outcomes already reached, and rows of parts absent from the
// listing stay too. An empty listing writes nothing, so the mail has to be marked through
// markAttachmentsScanned() separately.
void MailFtsSqlite::syncAttachments(const std::string& externalId, const std::vector<MailAttachmentRef>& refs,
                                    double now) {
    Session session(*this);
    if (!connection || refs.empty()) return;
    try {
        internal::ImmediateTransaction transaction(*connection);
        for (const auto& ref : refs) {
            const bool missing = ref.source.kind == MailAttachmentRef::Source::Kind::missing;
            std::optional<std::string> existing;
            {
                SQLite::Statement state(*connection,
                                        "SELECT state FROM mailFtsAttachments WHERE externalId = ? AND partId = ?");
                bindAll(state, {externalId, ref.partId});
                // A row whose state is not text still counts as existing. It is then left alone,
                // where an insert would violate the primary key.
                if (state.executeStep()) existing = textColumn(state.getColumn(0)).value_or("");
            }
            const std::string kind(rawValue(ref.kind));
            if (existing) {
                // For example, a part in state done is skipped even if listed anew, and an
                // awaiting part that is still missing goes on waiting.
                if (missing || *existing != rawValue(MailAttachmentState::awaitingDownload)) continue;
                // The name, kind and size are taken again from the listing, as the downloaded part
                // may tell more than the earlier one did. firstSeenAt keeps the time of the first
                // insertion.
                SQLite::Statement update(*connection, "UPDATE mailFtsAttachments SET state = 'pending', name = ?, "
                                                      "kind = ?, sizeBytes = ?, attemptCount = 0 "
                                                      "WHERE externalId = ? AND partId = ?");
                bindAll(update, {optionalValue(ref.name), kind, optionalValue(ref.sizeBytes), externalId, ref.partId});
                update.exec();
                continue;
            }
            // Columns not named here start as NULL, except attemptCount, whose default is 0.
            SQLite::Statement insert(*connection, "INSERT INTO mailFtsAttachments (externalId, partId, name, kind, "
                                                  "sizeBytes, state, firstSeenAt) VALUES (?, ?, ?, ?, ?, ?, ?)");
            // A missing part waits outside the due states, so it uses up no attempts until a later
            // listing finds it.
            const auto state = missing ? MailAttachmentState::awaitingDownload : MailAttachmentState::pending;
            bindAll(insert, {externalId, ref.partId, optionalValue(ref.name), kind, optionalValue(ref.sizeBytes),
                             std::string(rawValue(state)), now});
            insert.exec();
        }
        transaction.commit();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.syncAttachments failed for " + externalId + ": ", failure);
    }
}

// Any value other than 0 takes the mail out of the backlog of mailsWithoutAttachmentScan();
// writing 0 puts it back. A mail without a row in mailFtsMeta is silently left unmarked.
void MailFtsSqlite::markAttachmentsScanned(const std::string& externalId, std::int64_t value) {
    Session session(*this);
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailFtsMeta SET attachmentScan = ? WHERE externalId = ?");
        bindAll(update, {value, externalId});
        update.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.markAttachmentsScanned failed: ", failure);
    }
}

// Returns the backlog from the highest envelopeRowid down; in SQLite's descending order, mails
// without one come last. Reading does not mark anything: until markAttachmentsScanned() is called
// for them, the same mails come back on the next call.
std::vector<MailAwaitingAttachmentScan> MailFtsSqlite::mailsWithoutAttachmentScan(std::int64_t limit) {
    Session session(*this);
    std::vector<MailAwaitingAttachmentScan> mails;
    if (!connection) return mails;
    try {
        SQLite::Statement query(*connection, "SELECT externalId, envelopeRowid FROM mailFtsMeta "
                                             "WHERE attachmentScan = 0 AND indexStatus IN ('success', 'empty') "
                                             "ORDER BY envelopeRowid DESC LIMIT ?");
        query.bind(1, limit);
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0)))
                mails.push_back({std::move(*externalId), integerColumn(query.getColumn(1))});
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.mailsWithoutAttachmentScan failed: ", failure);
    }
    return mails;
}

// Uses the same condition as mailsWithoutAttachmentScan(), and the two must stay alike for the
// count to describe that backlog.
std::int64_t MailFtsSqlite::mailsWithoutAttachmentScanCount() {
    Session session(*this);
    if (!connection) return 0;
    try {
        SQLite::Statement query(*connection, "SELECT COUNT(*) FROM mailFtsMeta "
                                             "WHERE attachmentScan = 0 AND indexStatus IN ('success', 'empty')");
        return query.executeStep() ? integerColumn(query.getColumn(0)).value_or(0) : 0;
    } catch (const std::exception& failure) {
        noteDamage(failure); // a count that can't be read is 0, without a log line
        return 0;
    }
}

// Returns every readable ledger row of the mail, whatever its state. A failure midway still
// returns the rows read before it, in order.
std::vector<MailAttachmentRecord> MailFtsSqlite::attachments(const std::string& externalId) {
    Session session(*this);
    std::vector<MailAttachmentRecord> records;
    if (!connection) return records;
    try {
        // The order of these columns is the one attachmentRecord() reads by number.
        SQLite::Statement query(*connection, "SELECT externalId, partId, name, kind, sizeBytes, state, reason, text, "
                                             "pagesDone, pagesTotal, attemptCount, lastAttemptAt, firstSeenAt "
                                             "FROM mailFtsAttachments WHERE externalId = ?");
        query.bind(1, externalId);
        while (query.executeStep())
            if (auto record = attachmentRecord(query)) records.push_back(std::move(*record));
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.attachments failed: ", failure);
    }
    // Sorting is done here with partIdPrecedes() because ORDER BY on the text column would put
    // part 10 before part 2.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.partId, b.partId); });
    return records;
}

// Opens no Session and catches nothing: the caller must already hold one with an open connection
// and handle exceptions. The state is not asked for, so a part that failed or was reopened after
// an earlier success still contributes the text it kept.
std::vector<std::string> MailFtsSqlite::attachmentTexts(const std::string& externalId) {
    std::vector<std::pair<std::string, std::string>> parts;
    SQLite::Statement query(*connection, "SELECT partId, text FROM mailFtsAttachments "
                                         "WHERE externalId = ? AND text IS NOT NULL AND text != ''");
    query.bind(1, externalId);
    while (query.executeStep()) {
        auto partId = textColumn(query.getColumn(0));
        auto text = textColumn(query.getColumn(1));
        if (partId && text) parts.emplace_back(std::move(*partId), std::move(*text));
    }
    // The same order as in attachments(), so texts follow the sequence of the parts in the mail.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.first, b.first); });
    std::vector<std::string> texts;
    for (auto& part : parts) texts.push_back(std::move(part.second));
    return texts;
}

// Lists the mail's copies with the one named in mailFtsMeta first, so a caller trying them in turn
// begins with that one.
std::vector<MailCopy> MailFtsSqlite::copies(const std::string& externalId) {
    Session session(*this);
    std::vector<MailCopy> found;
    if (!connection) return found;
    try {
        // IS NOT gives 0 for the copy that mailFtsMeta names and 1 for the others, and 0 sorts
        // first. With 70 in mailFtsMeta, copies 50, 70 and 90 come out as 70, 50, 90. Unlike !=,
        // it also gives 1 rather than NULL when the mail has no row there, leaving plain rowid
        // order.
        SQLite::Statement query(*connection, "SELECT envelopeRowid, mailbox FROM mailFtsCopies WHERE externalId = ? "
                                             "ORDER BY envelopeRowid IS NOT (SELECT envelopeRowid FROM mailFtsMeta "
                                             "WHERE externalId = ?), envelopeRowid");
        bindAll(query, {externalId, externalId});
        while (query.executeStep())
            if (const auto rowid = integerColumn(query.getColumn(0)))
                found.push_back({*rowid, textColumn(query.getColumn(1))});
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.copies failed: ", failure);
    }
    return found;
}

// A state without rows has no entry in the map, so callers must take an absent key as 0. Rows with
// an unknown state are left out of the counts.
std::map<MailAttachmentState, std::int64_t> MailFtsSqlite::attachmentStateCounts() {
    Session session(*this);
    std::map<MailAttachmentState, std::int64_t> counts;
    if (!connection) return counts;
    try {
        SQLite::Statement query(*connection, "SELECT state, COUNT(*) FROM mailFtsAttachments GROUP BY state");
        while (query.executeStep()) {
            const auto stateText = textColumn(query.getColumn(0));
            if (const auto state = stateText ? mailAttachmentState(*stateText) : std::nullopt)
                counts[*state] = integerColumn(query.getColumn(1)).value_or(0);
        }
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.attachmentStateCounts failed: ", failure);
    }
    return counts;
}

// Counts only parts that are done and have text. A reopened part drops out of the count although
// it keeps its old text, until it is done again.
std::int64_t MailFtsSqlite::attachmentCounts() {
    Session session(*this);
    if (!connection) return 0;
    try {
        SQLite::Statement query(*connection,
                                "SELECT COUNT(*) FROM mailFtsAttachments WHERE state = 'done' AND text IS NOT NULL");
        return query.executeStep() ? integerColumn(query.getColumn(0)).value_or(0) : 0;
    } catch (const std::exception& failure) {
        noteDamage(failure); // a count that can't be read is 0, without a log line
        return 0;
    }
}

// The ledger has no foreign key to mailFtsMeta, so rows of removed mails stay until this is run.
// Returns the number of deleted rows.
std::int64_t MailFtsSqlite::deleteOrphanAttachments() {
    Session session(*this);
    if (!connection) return 0;
    try {
        SQLite::Statement remove(*connection, "DELETE FROM mailFtsAttachments "
                                              "WHERE externalId NOT IN (SELECT externalId FROM mailFtsMeta)");
        return remove.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.deleteOrphanAttachments failed: ", failure);
        return 0;
    }
}

} // namespace trovix::mail
