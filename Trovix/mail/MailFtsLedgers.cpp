// The mail database's ledgers: the status ledger mailFtsMeta, the copies
// ledger mailFtsCopies with the clean-ups that follow from it, and the index
// state row of mailFtsIndexState.
//
// Status ledger invariants:
//   (1) attemptCount counts unsuccessful attempts: "success" and every reset
//       set it to 0, "empty" and "failed" add 1 inside the writing statement,
//       so concurrent outcomes for one mail are each counted.
//   (2) A mark without emlxMtime or envelopeRowid keeps the stored value; a
//       mark without reason clears the stored one.
// Copies ledger invariants:
//   (3) A copy never goes from resolved back to unresolved, and an unresolved
//       entry never replaces the externalId or mailbox of a resolved copy.
//   (4) The canonical copy of a mail is among its resolved copies: the one the
//       status ledger names, else the smallest rowid.
//   (5) Mails without any copy are removed only while the copies table holds
//       at least one row (an empty table means nothing was recorded yet).

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace trovix::mail {

using internal::bindAll;
using internal::ImmediateTransaction;
using internal::integerColumn;
using internal::optionalValue;
using internal::realColumn;
using internal::textColumn;

namespace {

// The column order here is the contract with metaRecord, which reads by position 0 to 6; a column
// added or moved in one place must be moved in the other. Callers append their own WHERE, ORDER BY
// and LIMIT to this text.
constexpr const char* metaColumns = "SELECT externalId, indexStatus, attemptCount, emlxMtime, "
                                    "lastAttemptedAt, errorReason, envelopeRowid FROM mailFtsMeta";

// revivableRecords and reviveForRetry compare these two texts with the stored errorReason by plain
// equality. Rewording one would leave rows already written with the old text out of both queries.
constexpr const char* noEmlxYet = "no emlx yet";
constexpr const char* summaryOnly = "summary only";

// Rowids deleted per statement: well below SQLite's parameter limit.
constexpr std::size_t rowidChunk = 400;

// A record from the seven ledger columns; nothing when the externalId is absent or empty.
std::optional<MailMetaRecord> metaRecord(SQLite::Statement& row) {
    auto externalId = textColumn(row.getColumn(0));
    // Callers use the id as a map key or as the handle for later updates, so a row without one is
    // dropped rather than returned half usable.
    if (!externalId || externalId->empty()) return std::nullopt;
    MailMetaRecord record;
    record.externalId = std::move(*externalId);
    // A NULL status reads as "pending" and a NULL count or attempt time as 0. The modification
    // time, the reason and the rowid stay optional, so a caller can still tell "not stored" from a
    // real value.
    record.indexStatus = textColumn(row.getColumn(1)).value_or("pending");
    record.attemptCount = integerColumn(row.getColumn(2)).value_or(0);
    record.emlxMtime = realColumn(row.getColumn(3));
    record.lastAttemptedAt = realColumn(row.getColumn(4)).value_or(0);
    record.errorReason = textColumn(row.getColumn(5));
    record.envelopeRowid = integerColumn(row.getColumn(6));
    return record;
}

} // namespace

// --- Status ledger -------------------------------------------------------------------

std::optional<std::int64_t> MailFtsSqlite::envelopeRowid(const std::string& externalId) {
    // The public methods here open a Session before they look at connection, and the check comes
    // after it. The helpers upsertMeta and metaRecords do neither and rely on their callers for
    // both.
    Session session(*this);
    if (!connection) return std::nullopt;
    try {
        SQLite::Statement query(*connection, "SELECT envelopeRowid FROM mailFtsMeta WHERE externalId = ? LIMIT 1");
        query.bind(1, externalId);
        // An empty result has several causes: no connection, no row for the id, a row whose rowid
        // is NULL, or a failed query.
        if (query.executeStep()) return integerColumn(query.getColumn(0));
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.envelopeRowid failed for " + externalId + ": ", failure);
    }
    return std::nullopt;
}

// Rowids come from the status ledger whatever the mail's status is, so failed and pending mails
// count as known too. After a failure the set holds what was read up to that point.
std::set<std::int64_t> MailFtsSqlite::knownEnvelopeRowids() {
    Session session(*this);
    std::set<std::int64_t> rowids;
    if (!connection) return rowids;
    try {
        SQLite::Statement query(*connection, "SELECT envelopeRowid FROM mailFtsMeta WHERE envelopeRowid IS NOT NULL");
        while (query.executeStep())
            if (auto rowid = integerColumn(query.getColumn(0))) rowids.insert(*rowid);
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.knownEnvelopeRowids failed: ", failure);
    }
    return rowids;
}

// Counts mails that are not yet indexed and still have attempts left. The count can be 0, which
// means nothing is left to do, while an empty optional means the question could not be answered.
std::optional<std::int64_t>
MailFtsSqlite::actionableIncompleteCount(const std::function<bool(std::int64_t)>& excluding) {
    Session session(*this);
    if (!connection) return std::nullopt;
    const std::string condition = " WHERE indexStatus != 'success' AND attemptCount < " + std::to_string(attemptLimit);
    try {
        // Without a filter SQLite does the counting. With one the rowids must be fetched, because
        // the predicate can only run on this side.
        if (!excluding) {
            SQLite::Statement query(*connection, std::string("SELECT COUNT(*) FROM mailFtsMeta") + condition);
            return query.executeStep() ? integerColumn(query.getColumn(0)).value_or(0) : 0;
        }
        SQLite::Statement query(*connection, std::string("SELECT envelopeRowid FROM mailFtsMeta") + condition);
        std::int64_t count = 0;
        while (query.executeStep()) {
            const auto rowid = integerColumn(query.getColumn(0));
            // A mail without a rowid cannot be put to the predicate, so it counts. With rowids 7,
            // 9 and NULL and a predicate that excludes 9, the result is 2.
            if (!rowid || !excluding(*rowid)) ++count;
        }
        return count;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.actionableIncompleteCount failed: ", failure);
        return std::nullopt;
    }
}

// The map is local to the try block, so a failure half way discards it and gives an empty
// optional. An empty map therefore means an empty ledger, not a broken read.
std::optional<std::map<std::string, MailMetaRecord>> MailFtsSqlite::loadAllMeta() {
    Session session(*this);
    if (!connection) return std::nullopt;
    try {
        std::map<std::string, MailMetaRecord> records;
        SQLite::Statement query(*connection, metaColumns);
        while (query.executeStep())
            if (auto record = metaRecord(query)) {
                // The id is copied first because it is needed twice, as the map key and inside the
                // record that is moved in as the value. Moving it out of the record would leave
                // the stored record without its id.
                auto externalId = record->externalId;
                records.insert_or_assign(std::move(externalId), std::move(*record));
            }
        return records;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.loadAllMeta failed: ", failure);
        return std::nullopt;
    }
}

// Shared writer behind the three mark methods. It uses connection without a check, so callers must
// have opened the Session and tested the connection. A failure is noted and not reported back.
void MailFtsSqlite::upsertMeta(const std::string& externalId, std::string_view status, std::optional<double> emlxMtime,
                               const std::optional<std::string>& reason, std::optional<std::int64_t> envelopeRowid) {
    const bool success = status == "success";
    // This fragment becomes the third entry of VALUES. For a mail with stored count 2 the subquery
    // yields 2 and the new count is 3; for an unknown mail it yields NULL, COALESCE makes that 0,
    // and the count starts at 1. The conflict branch then takes the computed number through
    // excluded.attemptCount.
    const std::string attempts =
        success ? "0" : "COALESCE((SELECT attemptCount FROM mailFtsMeta WHERE externalId = ?), 0) + 1";
    const std::string sql = "INSERT INTO mailFtsMeta (externalId, indexStatus, attemptCount, emlxMtime, "
                            "lastAttemptedAt, errorReason, envelopeRowid) VALUES (?, ?, " +
                            attempts +
                            ", ?, ?, ?, ?) ON CONFLICT(externalId) DO UPDATE SET "
                            "indexStatus = excluded.indexStatus, "
                            "attemptCount = excluded.attemptCount, "
                            "emlxMtime = COALESCE(excluded.emlxMtime, mailFtsMeta.emlxMtime), "
                            "lastAttemptedAt = excluded.lastAttemptedAt, "
                            "errorReason = excluded.errorReason, "
                            "envelopeRowid = COALESCE(excluded.envelopeRowid, mailFtsMeta.envelopeRowid)";
    // The values must follow the order of the question marks in the assembled SQL, which differs
    // by outcome: six for a success, seven otherwise.
    std::vector<internal::SqlValue> values{externalId, std::string(status)};
    // The extra id feeds the subquery in the attempts fragment, whose question mark sits between
    // the status and emlxMtime. Success uses a literal 0 there, so binding the id as well would
    // shift the values after it by one.
    if (!success) values.emplace_back(externalId);
    values.push_back(optionalValue(emlxMtime));
    values.emplace_back(now());
    values.push_back(optionalValue(reason));
    values.push_back(optionalValue(envelopeRowid));
    try {
        SQLite::Statement statement(*connection, sql);
        bindAll(statement, values);
        statement.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.upsertMeta failed for " + externalId + ": ", failure);
    }
}

// A success may still carry a reason. One stored with the "summary only" text is what makes the
// mail eligible for revivableRecords and reviveForRetry later, although it counts as indexed
// everywhere else.
void MailFtsSqlite::markSuccess(const std::string& externalId, std::optional<double> emlxMtime,
                                std::optional<std::int64_t> envelopeRowid, const std::optional<std::string>& reason) {
    Session session(*this);
    if (connection) upsertMeta(externalId, "success", emlxMtime, reason, envelopeRowid);
}

// An "empty" outcome uses up an attempt like a failure does, but it is handled separately later:
// reviveForRetry can bring it back by its reason, and cleanupStaleMeta asks for ten attempts
// before removing it.
void MailFtsSqlite::markEmpty(const std::string& externalId, std::optional<double> emlxMtime,
                              std::optional<std::int64_t> envelopeRowid, const std::optional<std::string>& reason) {
    Session session(*this);
    if (connection) upsertMeta(externalId, "empty", emlxMtime, reason, envelopeRowid);
}

void MailFtsSqlite::markFailed(const std::string& externalId, std::optional<std::int64_t> envelopeRowid,
                               const std::optional<std::string>& reason) {
    Session session(*this);
    // No modification time is passed, so the one recorded by an earlier mark survives the failure
    // through the COALESCE in upsertMeta.
    if (connection) upsertMeta(externalId, "failed", std::nullopt, reason, envelopeRowid);
}

MailStatusCounts MailFtsSqlite::statusCounts() {
    Session session(*this);
    MailStatusCounts counts;
    if (!connection) return counts;
    try {
        SQLite::Statement query(*connection, "SELECT indexStatus, COUNT(*) FROM mailFtsMeta GROUP BY indexStatus");
        // Statuses without any row produce no group, so their counters keep the initial value from
        // MailStatusCounts. A status other than these four is ignored, so the counters need not
        // add up to the number of rows.
        while (query.executeStep()) {
            const auto status = textColumn(query.getColumn(0));
            const auto count = integerColumn(query.getColumn(1)).value_or(0);
            if (status == "success") counts.success = count;
            if (status == "empty") counts.empty = count;
            if (status == "failed") counts.failed = count;
            if (status == "pending") counts.pending = count;
        }
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.statusCounts failed: ", failure);
    }
    return counts;
}

// Runs a query built on metaColumns and turns its rows into records. The bindings must match the
// question marks in order, and the caller must already hold a Session with an open connection. The
// prefix names the calling method in the failure note.
std::vector<MailMetaRecord> MailFtsSqlite::metaRecords(const std::string& sql,
                                                       const std::vector<internal::SqlValue>& bindings,
                                                       std::string_view failurePrefix) {
    std::vector<MailMetaRecord> records;
    try {
        SQLite::Statement query(*connection, sql);
        bindAll(query, bindings);
        while (query.executeStep())
            if (auto record = metaRecord(query)) records.push_back(std::move(*record));
    } catch (const std::exception& failure) {
        noteFailure(failurePrefix, failure);
    }
    return records;
}

// With a status only that status is listed, and this may be "success" too; without one, everything
// but "success" is. The latest attempts come first, so a small limit shows recent trouble. SQLite
// reads a negative limit as no limit.
std::vector<MailMetaRecord> MailFtsSqlite::incompleteRecords(const std::optional<std::string>& status,
                                                             std::int64_t limit) {
    Session session(*this);
    if (!connection) return {};
    if (status)
        return metaRecords(std::string(metaColumns) + " WHERE indexStatus = ? ORDER BY lastAttemptedAt DESC LIMIT ?",
                           {*status, limit}, "MailFtsSqlite.incompleteRecords failed: ");
    return metaRecords(std::string(metaColumns) +
                           " WHERE indexStatus != 'success' ORDER BY lastAttemptedAt DESC LIMIT ?",
                       {limit}, "MailFtsSqlite.incompleteRecords failed: ");
}

// Selects mails whose outcome may change if tried again: those that stayed "empty" for lack of an
// emlx through at least 5 attempts, and those indexed from a summary alone. An "empty" mail with 4
// attempts is left out. The reason must match exactly, so an ordinary success with a NULL reason
// is not picked.
std::vector<MailMetaRecord> MailFtsSqlite::revivableRecords() {
    Session session(*this);
    if (!connection) return {};
    return metaRecords(std::string(metaColumns) +
                           " WHERE (indexStatus = 'empty' AND attemptCount >= 5 AND errorReason = ?)"
                           " OR (indexStatus = 'success' AND errorReason = ?)",
                       {std::string(noEmlxYet), std::string(summaryOnly)}, "MailFtsSqlite.revivableRecords failed: ");
}

// The ids usually come from an earlier query, so the UPDATE tests status and reason again and
// leaves a mail alone if it has changed since. It does not test the attempt count. Clearing the
// reason also means that a second call for the same id changes nothing.
void MailFtsSqlite::reviveForRetry(const std::vector<std::string>& externalIds) {
    Session session(*this);
    if (!connection || externalIds.empty()) return;
    try {
        ImmediateTransaction transaction(*connection);
        SQLite::Statement update(*connection,
                                 "UPDATE mailFtsMeta SET attemptCount = 0, indexStatus = 'pending', errorReason = NULL "
                                 "WHERE externalId = ? AND ((indexStatus = 'empty' AND errorReason = ?) "
                                 "OR (indexStatus = 'success' AND errorReason = ?))");
        for (const auto& externalId : externalIds) {
            // A statement that has run to its end must be reset before it can be bound and
            // executed again; the prepared UPDATE is reused for the whole list.
            update.reset();
            bindAll(update, {externalId, std::string(noEmlxYet), std::string(summaryOnly)});
            update.exec();
        }
        transaction.commit();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.reviveForRetry failed: ", failure);
    }
}

// The blunt counterpart of reviveForRetry: it takes every incomplete mail, whatever its reason or
// attempt count. Mails marked "success" stay as they are, even those with the "summary only"
// reason. One statement is atomic by itself, so no transaction is opened.
void MailFtsSqlite::resetIncomplete() {
    Session session(*this);
    if (!connection) return;
    try {
        connection->exec("UPDATE mailFtsMeta SET attemptCount = 0, indexStatus = 'pending', errorReason = NULL "
                         "WHERE indexStatus != 'success'");
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.resetIncomplete failed: ", failure);
    }
}

std::int64_t MailFtsSqlite::cleanupStaleMeta() {
    Session session(*this);
    if (!connection) return 0;
    // Both spans are in seconds: 30 * 86400 = 2592000 and 90 * 86400 = 7776000. They are
    // subtracted from now(), so the attempt times must use the same unit.
    constexpr double thirtyDays = 2592000;
    constexpr double ninetyDays = 7776000;
    try {
        const double t = now();
        std::vector<std::string> stale;
        // Empty mails need both 10 attempts and 30 days without a new one, while failed mails go
        // by age alone, after 90 days. At most 1000 are taken per call, which bounds the length of
        // the write transaction; a larger backlog needs further calls.
        SQLite::Statement query(*connection, "SELECT externalId FROM mailFtsMeta "
                                             "WHERE (indexStatus = 'empty' AND attemptCount >= 10 AND "
                                             "lastAttemptedAt < ?) OR (indexStatus = 'failed' AND "
                                             "lastAttemptedAt < ?) LIMIT 1000");
        bindAll(query, {t - thirtyDays, t - ninetyDays});
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0))) stale.push_back(std::move(*externalId));
        // Returning here avoids taking a write transaction when there is nothing to remove.
        if (stale.empty()) return 0;
        ImmediateTransaction transaction(*connection);
        for (const auto& externalId : stale) purgeMail(externalId, true);
        // Runs once for the whole batch, after the last purge and before the commit, so that it
        // belongs to the same transaction as the purges. The other clean-ups that call purgeMail
        // keep this order too.
        applySubstringChanges();
        transaction.commit();
        return static_cast<std::int64_t>(stale.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.cleanupStaleMeta failed: ", failure);
        return 0;
    }
}

// --- Copies ledger --------------------------------------------------------------------

bool MailFtsSqlite::recordCopiesBatch(const std::vector<MailCopyEntry>& entries) {
    Session session(*this);
    if (!connection) return false;
    // An empty batch counts as recorded, but only after the connection check: without a connection
    // even an empty batch returns false.
    if (entries.empty()) return true;
    try {
        // One time stamp serves the whole batch, so copies recorded together share the same
        // lastSeenAt.
        const double t = now();
        ImmediateTransaction transaction(*connection);
        // SQLite evaluates the right-hand sides against the old row, so the CASE tests see the
        // resolved value from before the update. Stored 1 and incoming 0: 0 >= 1 is false, so id
        // and mailbox stay, MAX gives 1, and only lastSeenAt moves. Stored 0 and incoming 1, or
        // equal values: the new id and mailbox win, and a missing mailbox then overwrites the
        // stored one with NULL.
        SQLite::Statement insert(*connection,
                                 "INSERT INTO mailFtsCopies (envelopeRowid, externalId, mailbox, lastSeenAt, resolved) "
                                 "VALUES (?, ?, ?, ?, ?) ON CONFLICT(envelopeRowid) DO UPDATE SET "
                                 "externalId = CASE WHEN excluded.resolved >= mailFtsCopies.resolved "
                                 "THEN excluded.externalId ELSE mailFtsCopies.externalId END, "
                                 "mailbox = CASE WHEN excluded.resolved >= mailFtsCopies.resolved "
                                 "THEN excluded.mailbox ELSE mailFtsCopies.mailbox END, "
                                 "lastSeenAt = excluded.lastSeenAt, "
                                 "resolved = MAX(mailFtsCopies.resolved, excluded.resolved)");
        // Entries are applied in order, so if a rowid occurs twice in the batch, the second entry
        // meets the first as a stored row and follows the same conflict rules.
        for (const auto& entry : entries) {
            insert.reset();
            bindAll(insert, {entry.envelopeRowid, entry.externalId, optionalValue(entry.mailbox), t,
                             std::int64_t{entry.resolved ? 1 : 0}});
            insert.exec();
        }
        transaction.commit();
        return true;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.recordCopiesBatch failed: ", failure);
        return false;
    }
}

std::set<std::int64_t> MailFtsSqlite::coveredEnvelopeRowids() {
    Session session(*this);
    std::set<std::int64_t> rowids;
    if (!connection) return rowids;
    try {
        // Unresolved copies are left out, so a rowid that was seen but not resolved does not count
        // as covered.
        SQLite::Statement query(*connection, "SELECT DISTINCT envelopeRowid FROM mailFtsCopies WHERE resolved = 1");
        while (query.executeStep())
            if (auto rowid = integerColumn(query.getColumn(0))) rowids.insert(*rowid);
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.coveredEnvelopeRowids failed: ", failure);
    }
    return rowids;
}

// The argument must be the full set of rowids to retain: any copy outside it is deleted, resolved
// or not. An empty set empties the table, after which deleteMessageIdsWithNoCopies declines to
// remove anything.
std::int64_t MailFtsSqlite::pruneCopies(const std::set<std::int64_t>& keeping) {
    Session session(*this);
    if (!connection) return 0;
    try {
        std::vector<std::int64_t> stale;
        SQLite::Statement query(*connection, "SELECT envelopeRowid FROM mailFtsCopies");
        while (query.executeStep()) {
            const auto rowid = integerColumn(query.getColumn(0));
            if (rowid && !keeping.contains(*rowid)) stale.push_back(*rowid);
        }
        if (stale.empty()) return 0;
        ImmediateTransaction transaction(*connection);
        // Deletes in slices inside one transaction. With 900 stale rowids the slices hold 400, 400
        // and 100; std::min cuts the last one to what is left.
        for (std::size_t from = 0; from < stale.size(); from += rowidChunk) {
            const std::size_t count = std::min(rowidChunk, stale.size() - from);
            std::string sql = "DELETE FROM mailFtsCopies WHERE envelopeRowid IN (";
            for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
            sql += ")";
            // The statement is prepared anew per slice because its number of question marks
            // follows the slice size.
            SQLite::Statement remove(*connection, sql);
            // SQLite numbers parameters from 1 while the vector counts from 0, hence i + 1 on one
            // side and from + i on the other.
            for (std::size_t i = 0; i < count; ++i) remove.bind(static_cast<int>(i + 1), stale[from + i]);
            remove.exec();
        }
        transaction.commit();
        return static_cast<std::int64_t>(stale.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.pruneCopies failed: ", failure);
        return 0;
    }
}

std::int64_t MailFtsSqlite::deleteMessageIdsWithNoCopies(std::int64_t limit) {
    Session session(*this);
    if (!connection) return 0;
    try {
        // An empty copies table would make every mail in the ledger look like an orphan, so the
        // count is checked before any orphan is looked for.
        SQLite::Statement total(*connection, "SELECT COUNT(*) FROM mailFtsCopies");
        const auto copies = total.executeStep() ? integerColumn(total.getColumn(0)) : std::nullopt;
        if (!copies || *copies <= 0) return 0;
    } catch (const std::exception& failure) {
        noteDamage(failure); // not logged: without a copies count nothing can be decided
        return 0;
    }
    try {
        std::vector<std::string> orphans;
        // Any copy protects a mail, including an unresolved one, since resolved is not tested
        // here. The limit caps one call, so a result equal to the limit can mean that more orphans
        // remain.
        SQLite::Statement query(*connection, "SELECT m.externalId FROM mailFtsMeta m WHERE NOT EXISTS ("
                                             "SELECT 1 FROM mailFtsCopies c WHERE c.externalId = m.externalId) "
                                             "LIMIT ?");
        query.bind(1, limit);
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0))) orphans.push_back(std::move(*externalId));
        if (orphans.empty()) return 0;
        ImmediateTransaction transaction(*connection);
        for (const auto& externalId : orphans) purgeMail(externalId, false);
        applySubstringChanges();
        transaction.commit();
        return static_cast<std::int64_t>(orphans.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.deleteMessageIdsWithNoCopies failed: ", failure);
        return 0;
    }
}

std::map<std::string, std::int64_t> MailFtsSqlite::canonicalRowids() {
    Session session(*this);
    std::map<std::string, std::int64_t> canonical;
    if (!connection) return canonical;
    try {
        // The CASE yields the rowid for the copy the status ledger names and NULL for the others,
        // and MAX skips NULLs. Copies 12, 15 and 20 with 15 in the ledger give 15. If the ledger
        // names 99, or has no row for the mail, which the LEFT JOIN allows, the CASE is NULL
        // throughout and MIN gives 12.
        SQLite::Statement query(*connection,
                                "SELECT c.externalId, "
                                "COALESCE(MAX(CASE WHEN c.envelopeRowid = m.envelopeRowid THEN c.envelopeRowid END), "
                                "MIN(c.envelopeRowid)) "
                                "FROM mailFtsCopies c LEFT JOIN mailFtsMeta m ON m.externalId = c.externalId "
                                "WHERE c.resolved = 1 GROUP BY c.externalId");
        while (query.executeStep()) {
            auto externalId = textColumn(query.getColumn(0));
            const auto rowid = integerColumn(query.getColumn(1));
            if (externalId && rowid) canonical.insert_or_assign(std::move(*externalId), *rowid);
        }
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.canonicalRowids failed: ", failure);
    }
    return canonical;
}

// Replaces the stored rowid outright but creates no row, so an id unknown to the status ledger is
// silently left alone. The rowid is not checked against the copies ledger; canonicalRowids uses it
// only if it belongs to a resolved copy of the mail.
void MailFtsSqlite::setCanonicalRowid(std::int64_t rowid, const std::string& externalId) {
    Session session(*this);
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailFtsMeta SET envelopeRowid = ? WHERE externalId = ?");
        bindAll(update, {rowid, externalId});
        update.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.setCanonicalRowid failed for " + externalId + ": ", failure);
    }
}

// Two kinds of absence are kept apart: an id missing from the map has no row in the full-text
// table, while an id with an empty optional has a row whose mailbox is NULL. If an id has several
// rows, the last one read wins.
std::map<std::string, std::optional<std::string>> MailFtsSqlite::ftsMailboxes() {
    Session session(*this);
    std::map<std::string, std::optional<std::string>> mailboxes;
    if (!connection) return mailboxes;
    try {
        SQLite::Statement query(*connection, "SELECT externalId, mailbox FROM mailFtsVirtualTable");
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0)))
                mailboxes.insert_or_assign(std::move(*externalId), textColumn(query.getColumn(1)));
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.ftsMailboxes failed: ", failure);
    }
    return mailboxes;
}

std::int64_t MailFtsSqlite::updateMailbox(const std::string& mailbox, const std::string& externalId) {
    Session session(*this);
    if (!connection) return 0;
    try {
        ImmediateTransaction transaction(*connection);
        // A full-text table has no ordinary index on externalId, so comparing that column alone
        // would scan the table. MATCH on the row key narrows the search through the full-text
        // index, and the equality then keeps only rows with exactly this id.
        // deduplicateByExternalId uses the same pair of conditions.
        SQLite::Statement update(*connection, "UPDATE mailFtsVirtualTable SET mailbox = ? "
                                              "WHERE mailFtsVirtualTable MATCH ? AND externalId = ?");
        bindAll(update, {mailbox, internal::rowKeyMatchText(rowKey(externalId)), externalId});
        const auto changed = update.exec();
        applySubstringChanges();
        transaction.commit();
        // The result is the number of rows changed; 0 stands for an id that is not in the table as
        // well as for a failure.
        return changed;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.updateMailbox failed for " + externalId + ": ", failure);
        return 0;
    }
}

std::int64_t MailFtsSqlite::purgeOrphanPlaceholders() {
    Session session(*this);
    if (!connection) return 0;
    try {
        std::vector<std::string> placeholders;
        // A placeholder goes only when another ledger row with an ordinary id has the same
        // envelopeRowid. If 'trovix-internal:rowid=42' and an ordinary id both hold rowid 42, the
        // placeholder is purged; while it is the sole entry for 42 it stays, as nothing else
        // represents that mail.
        SQLite::Statement query(*connection, "SELECT m1.envelopeRowid, m1.externalId FROM mailFtsMeta m1 "
                                             "WHERE m1.externalId LIKE 'trovix-internal:rowid=%' "
                                             "AND m1.envelopeRowid IS NOT NULL AND EXISTS ("
                                             "SELECT 1 FROM mailFtsMeta m2 "
                                             "WHERE m2.envelopeRowid = m1.envelopeRowid "
                                             "AND m2.externalId NOT LIKE 'trovix-internal:rowid=%')");
        while (query.executeStep()) {
            auto externalId = textColumn(query.getColumn(1));
            if (integerColumn(query.getColumn(0)) && externalId) placeholders.push_back(std::move(*externalId));
        }
        ImmediateTransaction transaction(*connection);
        for (const auto& externalId : placeholders) purgeMail(externalId, false);
        applySubstringChanges();
        transaction.commit();
        return static_cast<std::int64_t>(placeholders.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.purgeOrphanPlaceholders failed: ", failure);
        return 0;
    }
}

std::int64_t MailFtsSqlite::deduplicateByExternalId() {
    Session session(*this);
    if (!connection) return 0;
    try {
        // The transaction starts before the search for duplicates, so the list and the deletions
        // work on the same state of the table.
        ImmediateTransaction transaction(*connection);
        std::vector<std::string> repeated;
        {
            // The inner block ends this statement's life before the loop starts deleting from the
            // table it reads.
            SQLite::Statement query(*connection, "SELECT externalId, COUNT(*) FROM mailFtsVirtualTable "
                                                 "GROUP BY externalId HAVING COUNT(*) > 1");
            while (query.executeStep())
                if (auto externalId = textColumn(query.getColumn(0))) repeated.push_back(std::move(*externalId));
        }
        std::int64_t deleted = 0;
        for (const auto& externalId : repeated) {
            const auto match = internal::rowKeyMatchText(rowKey(externalId));
            // The highest docid marks the row to keep. With docids 4, 9 and 11 for one id, 11
            // stays and the count rises by 2.
            SQLite::Statement newest(*connection, "SELECT MAX(docid) FROM mailFtsVirtualTable "
                                                  "WHERE mailFtsVirtualTable MATCH ? AND externalId = ?");
            bindAll(newest, {match, externalId});
            const auto docid = newest.executeStep() ? integerColumn(newest.getColumn(0)) : std::nullopt;
            // MAX over no matching rows still returns one row, holding NULL. Without a docid to
            // keep, the id is skipped.
            if (!docid) continue;
            // This must run before the rows themselves are deleted: the subquery finds the docids
            // through the full-text table, and once the older rows are gone it would find none and
            // leave their punctuation entries behind.
            SQLite::Statement marks(*connection, "DELETE FROM mailFtsPunctuation WHERE docid IN (SELECT docid FROM "
                                                 "mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND "
                                                 "externalId = ? AND docid != ?)");
            bindAll(marks, {match, externalId, *docid});
            marks.exec();
            SQLite::Statement remove(*connection, "DELETE FROM mailFtsVirtualTable "
                                                  "WHERE mailFtsVirtualTable MATCH ? AND externalId = ? "
                                                  "AND docid != ?");
            bindAll(remove, {match, externalId, *docid});
            // Counts removed full-text rows only; the punctuation entries deleted above are not
            // included.
            deleted += remove.exec();
        }
        applySubstringChanges();
        transaction.commit();
        return deleted;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.deduplicateByExternalId failed: ", failure);
        return 0;
    }
}

// --- Index state ------------------------------------------------------------------------

MailIndexState MailFtsSqlite::getIndexState() {
    Session session(*this);
    MailIndexState state;
    if (!connection) return state;
    try {
        SQLite::Statement query(*connection, "SELECT fingerprintHi, fingerprintLo, fullyCovered, dbVersion "
                                             "FROM mailFtsIndexState WHERE id = 0");
        // Before the first setIndexState there is no row with id 0, and the default state is
        // returned.
        if (query.executeStep()) {
            state.fingerprintHi = integerColumn(query.getColumn(0));
            state.fingerprintLo = integerColumn(query.getColumn(1));
            state.fullyCovered = integerColumn(query.getColumn(2)).value_or(0) != 0;
            state.dbVersion = textColumn(query.getColumn(3));
        }
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.getIndexState failed: ", failure);
        // Returns a fresh state instead of the local one, which may be partly filled when a column
        // read throws. A caller thus never sees one half of the fingerprint without the other
        // because of a failure.
        return MailIndexState{};
    }
    return state;
}

void MailFtsSqlite::setIndexState(std::int64_t fingerprintHi, std::int64_t fingerprintLo, bool fullyCovered,
                                  const std::string& dbVersion) {
    Session session(*this);
    if (!connection) return;
    try {
        // The fixed id 0 keeps this a single row: the first call inserts it and later calls
        // overwrite it. Unlike the marks in the status ledger, no old value is retained, so the
        // caller must pass the complete state. getIndexState does not read updatedAt back.
        SQLite::Statement upsert(*connection, "INSERT INTO mailFtsIndexState (id, fingerprintHi, fingerprintLo, "
                                              "fullyCovered, dbVersion, updatedAt) VALUES (0, ?, ?, ?, ?, ?) "
                                              "ON CONFLICT(id) DO UPDATE SET "
                                              "fingerprintHi = excluded.fingerprintHi, "
                                              "fingerprintLo = excluded.fingerprintLo, "
                                              "fullyCovered = excluded.fullyCovered, "
                                              "dbVersion = excluded.dbVersion, "
                                              "updatedAt = excluded.updatedAt");
        bindAll(upsert, {fingerprintHi, fingerprintLo, std::int64_t{fullyCovered ? 1 : 0}, dbVersion, now()});
        upsert.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.setIndexState failed: ", failure);
    }
}

} // namespace trovix::mail
