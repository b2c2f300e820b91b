// Table mailCloudJobs:
//
//   | column         | declaration                       | content                                  |
//   |----------------|-----------------------------------|------------------------------------------|
//   | jobLocalId     | INTEGER PRIMARY KEY AUTOINCREMENT | job number, never reused                 |
//   | externalId     | TEXT NOT NULL                     | the mail                                 |
//   | attachmentName | TEXT                              | file name; label of the merged text      |
//   | attachmentSize | INTEGER NOT NULL DEFAULT 0        | bytes                                    |
//   | stagedPath     | TEXT NOT NULL                     | the staged copy                          |
//   | kelvaneJobId   | TEXT                              | the service's job id after the upload    |
//   | status         | TEXT NOT NULL                     | MailCloudJobStatus raw value             |
//   | attemptCount   | INTEGER NOT NULL DEFAULT 0        | failures recorded by markFailed          |
//   | createdAt      | REAL NOT NULL                     | seconds since 1970                       |
//   | updatedAt      | REAL NOT NULL                     | seconds since 1970                       |
//   | errorReason    | TEXT                              | last failure or refusal                  |
//
// Indexes idx_mailcloud_status (status, updatedAt), idx_mailcloud_externalId.
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <iostream>

namespace fs = std::filesystem;

namespace trovix::mail {

using internal::bindAll;
using internal::integerColumn;
using internal::optionalValue;
using internal::realColumn;
using internal::textColumn;

namespace {

// Indexed by the enum's numeric value, so the order here has to match MailCloudJobStatus: polling
// has value 2 and entry 2 is "polling". The same words are stored in the status column and written
// out in several SQL statements below, so changing one here alone would leave existing rows and
// those statements unmatched.
constexpr std::array<std::string_view, 7> statusNames{"pending", "uploading", "polling",     "downloaded",
                                                      "merged",  "failed",    "notSupported"};

// Runs at each open, so every statement carries IF NOT EXISTS. A table that is already there is
// left as it is: a column added to this text does not reach existing databases without a separate
// ALTER TABLE. The index on (status, updatedAt) matches the filter and the sort order of nextJobs.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS mailCloudJobs (
    jobLocalId INTEGER PRIMARY KEY AUTOINCREMENT,
    externalId TEXT NOT NULL,
    attachmentName TEXT,
    attachmentSize INTEGER NOT NULL DEFAULT 0,
    stagedPath TEXT NOT NULL,
    kelvaneJobId TEXT,
    status TEXT NOT NULL,
    attemptCount INTEGER NOT NULL DEFAULT 0,
    createdAt REAL NOT NULL,
    updatedAt REAL NOT NULL,
    errorReason TEXT
);
CREATE INDEX IF NOT EXISTS idx_mailcloud_status ON mailCloudJobs(status, updatedAt);
CREATE INDEX IF NOT EXISTS idx_mailcloud_externalId ON mailCloudJobs(externalId);
)sql";

// The order of this list is a contract with readJobs, which fetches by position: jobLocalId is 0
// and errorReason is 10. A column inserted in the middle shifts every later index there. The text
// has no WHERE clause, so that callers can append their own.
constexpr const char* columns = "SELECT jobLocalId, externalId, attachmentName, attachmentSize, stagedPath, "
                                "kelvaneJobId, status, attemptCount, createdAt, updatedAt, errorReason "
                                "FROM mailCloudJobs";

void logFailure(std::string_view prefix, const std::exception& error) {
    ula::logMessage(std::string(prefix) + error.what());
}

} // namespace

// Needs an enumerator of MailCloudJobStatus; the array access has no bounds check, so a number
// cast to the enum from elsewhere must be checked first.
std::string_view rawValue(MailCloudJobStatus status) {
    return statusNames[static_cast<std::size_t>(status)];
}

// The position of the matching name is the enum value, which makes this the inverse of rawValue.
// The comparison is exact and case-sensitive; unknown text gives nullopt, and statusCounts uses
// that to pass over such rows.
std::optional<MailCloudJobStatus> mailCloudJobStatus(std::string_view raw) {
    for (std::size_t i = 0; i < statusNames.size(); ++i)
        if (statusNames[i] == raw) return static_cast<MailCloudJobStatus>(i);
    return std::nullopt;
}

// The clock is kept by reference and has to outlive this object. The constructor reports trouble
// on stderr instead of throwing; without a folder, or when the file can't be opened, connection
// stays null and the operations return early.
MailCloudJobsSqlite::MailCloudJobsSqlite(const platform::Clock& clock) : clock(clock) {
    const auto directory = mailIndexDirectory();
    if (directory.empty()) {
        std::cerr << "MailCloudJobsSqlite: applicationSupport not available\n";
        return;
    }
    try {
        fs::create_directories(directory);
        connection = std::make_unique<SQLite::Database>(directory / fileName,
                                                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        connection->setBusyTimeout(5000);
        connection->exec("PRAGMA journal_mode=WAL");
    } catch (const std::exception& error) {
        // After a failed pragma the connection stays open, without a schema.
        std::cerr << "MailCloudJobsSqlite init failed: " << error.what() << "\n";
        return;
    }
    initSchema();
}

// Defined here and not in the header, because the header only forward-declares SQLite::Database
// and unique_ptr needs the complete type to delete it.
MailCloudJobsSqlite::~MailCloudJobsSqlite() = default;

// All stored times pass through here, so an injected clock governs both the queue order and the
// age test in purgeMerged.
double MailCloudJobsSqlite::now() const {
    return internal::wallSeconds(clock);
}

void MailCloudJobsSqlite::close() {
    if (!connection) return;
    // The checkpoint needs the open connection, so it comes before the reset. A second close
    // returns at the null test above.
    storage::checkpointShard(*connection);
    connection.reset();
}

void MailCloudJobsSqlite::initSchema() {
    try {
        connection->exec(schema);
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.initSchema failed: ", error);
    }
}

// Duplicates are not refused here and the table has no unique constraint for them; a caller that
// wants one job per attachment asks exists first.
std::optional<std::int64_t> MailCloudJobsSqlite::enqueue(const std::string& externalId,
                                                         const std::optional<std::string>& attachmentName,
                                                         std::int64_t attachmentSize, const std::string& stagedPath) {
    if (!connection) return std::nullopt;
    try {
        SQLite::Statement insert(*connection, "INSERT INTO mailCloudJobs (externalId, attachmentName, "
                                              "attachmentSize, stagedPath, status, attemptCount, createdAt, "
                                              "updatedAt) VALUES (?, ?, ?, ?, 'pending', 0, ?, ?)");
        // Read once so that createdAt and updatedAt of a new row are identical.
        const double time = now();
        bindAll(insert, {externalId, optionalValue(attachmentName), attachmentSize, stagedPath, time, time});
        insert.exec();
        // SQLite keeps the last row id per connection, so an insert made by another object at the
        // same moment can't be returned here.
        return connection->getLastInsertRowid();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.enqueue failed for " + externalId + ": ", error);
        return std::nullopt;
    }
}

// Serves two moments: right after an upload, to store the service's id, and again while the
// service is still working. The second use changes little but updatedAt, which moves the job
// behind the others in nextJobs, so that a long queue is polled in turn.
void MailCloudJobsSqlite::markPolling(std::int64_t jobLocalId, const std::string& kelvaneJobId) {
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailCloudJobs SET status = 'polling', kelvaneJobId = ?, "
                                              "updatedAt = ?, errorReason = NULL WHERE jobLocalId = ?");
        bindAll(update, {kelvaneJobId, now(), jobLocalId});
        update.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.markPolling failed: ", error);
    }
}

// The increment happens inside the statement, so no earlier read of the count is needed. This is
// the one operation that raises attemptCount; a failure recorded through update would not count
// toward the limit used by recoverStuckJobs.
void MailCloudJobsSqlite::markFailed(std::int64_t jobLocalId, const std::string& reason) {
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailCloudJobs SET status = 'failed', attemptCount = "
                                              "attemptCount + 1, updatedAt = ?, errorReason = ? WHERE jobLocalId = ?");
        bindAll(update, {now(), reason, jobLocalId});
        update.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.markFailed failed: ", error);
    }
}

// Sets the status without checking the previous one, so keeping to a sensible order of states is
// up to the caller. errorReason is overwritten on each call, also when none is given, while
// attemptCount and kelvaneJobId stay as they were.
void MailCloudJobsSqlite::update(std::int64_t jobLocalId, MailCloudJobStatus status,
                                 const std::optional<std::string>& errorReason) {
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailCloudJobs SET status = ?, updatedAt = ?, errorReason = ? "
                                              "WHERE jobLocalId = ?");
        bindAll(update, {std::string(rawValue(status)), now(), optionalValue(errorReason), jobLocalId});
        update.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.update(" + std::string(rawValue(status)) + ") failed: ", error);
    }
}

// Expects a statement built from columns with its parameters already bound. An error while
// stepping ends the loop, is logged with the caller's prefix and leaves the rows read so far in
// the result, so a short list is not proof that no more rows exist.
std::vector<MailCloudJob> MailCloudJobsSqlite::readJobs(SQLite::Statement& query, std::string_view failurePrefix) {
    std::vector<MailCloudJob> jobs;
    try {
        while (query.executeStep()) {
            MailCloudJob job;
            job.jobLocalId = integerColumn(query.getColumn(0)).value_or(0);
            job.externalId = textColumn(query.getColumn(1)).value_or("");
            job.attachmentName = textColumn(query.getColumn(2));
            job.attachmentSize = integerColumn(query.getColumn(3)).value_or(0);
            job.stagedPath = textColumn(query.getColumn(4)).value_or("");
            job.kelvaneJobId = textColumn(query.getColumn(5));
            // Kept as text instead of the enum, so that a row with an unknown status can still be
            // listed.
            job.status = textColumn(query.getColumn(6)).value_or("");
            job.attemptCount = integerColumn(query.getColumn(7)).value_or(0);
            job.createdAt = realColumn(query.getColumn(8)).value_or(0);
            job.updatedAt = realColumn(query.getColumn(9)).value_or(0);
            job.errorReason = textColumn(query.getColumn(10));
            jobs.push_back(std::move(job));
        }
    } catch (const std::exception& error) {
        logFailure(failurePrefix, error);
    }
    return jobs;
}

// The result is a snapshot: the caller may change the status of the listed jobs while walking
// through it. Since the oldest updatedAt comes first, each write that renews the time sends a job
// to the back of its status.
std::vector<MailCloudJob> MailCloudJobsSqlite::nextJobs(MailCloudJobStatus status, std::int64_t limit) {
    if (!connection) return {};
    try {
        SQLite::Statement query(*connection, std::string(columns) + " WHERE status = ? ORDER BY updatedAt LIMIT ?");
        bindAll(query, {std::string(rawValue(status)), limit});
        // Errors while stepping are handled inside readJobs; the catch below covers preparing and
        // binding, hence the same prefix in both places.
        return readJobs(query, "MailCloudJobsSqlite.nextJobs failed: ");
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.nextJobs failed: ", error);
        return {};
    }
}

std::vector<MailCloudJob> MailCloudJobsSqlite::allJobs(std::optional<MailCloudJobStatus> status) {
    if (!connection) return {};
    try {
        SQLite::Statement query(*connection, std::string(columns) + (status ? " WHERE status = ?" : "") +
                                                 " ORDER BY updatedAt DESC");
        // The placeholder exists only when a status was given; binding index 1 without it would
        // throw and turn the full list into an empty one.
        if (status) query.bind(1, std::string(rawValue(*status)));
        return readJobs(query, "MailCloudJobsSqlite.allJobs failed: ");
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.allJobs failed: ", error);
        return {};
    }
}

MailCloudJobStatusCounts MailCloudJobsSqlite::statusCounts() {
    MailCloudJobStatusCounts counts;
    if (!connection) return counts;
    try {
        // Statuses without rows are absent from the grouped result, so their counters keep the
        // initial 0.
        SQLite::Statement query(*connection, "SELECT status, COUNT(*) FROM mailCloudJobs GROUP BY status");
        while (query.executeStep()) {
            const auto text = textColumn(query.getColumn(0));
            const auto status = text ? mailCloudJobStatus(*text) : std::nullopt;
            if (!status) continue;
            const auto count = integerColumn(query.getColumn(1)).value_or(0);
            // The pointers stand in enum order, as in statusNames: failed has value 5 and slot 5
            // is counts.failed. A new status needs an entry at the same position in the enum, the
            // names and this list.
            std::int64_t* slots[] = {&counts.pending, &counts.uploading, &counts.polling, &counts.downloaded,
                                     &counts.merged,  &counts.failed,    &counts.notSupported};
            *slots[static_cast<std::size_t>(*status)] = count;
        }
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.statusCounts failed: ", error);
    }
    return counts;
}

bool MailCloudJobsSqlite::exists(const std::string& externalId, const std::optional<std::string>& attachmentName,
                                 std::int64_t attachmentSize) {
    if (!connection) return false;
    try {
        // The name is bound twice because in SQL a comparison with NULL is not true: for an
        // attachment without a name, attachmentName = ? can't match, and the IS NULL pair does.
        // Merged and notSupported rows count as existing, so an attachment that was finished or
        // given up is not queued again while its row remains; a failed one doesn't block a new
        // job.
        SQLite::Statement query(*connection, "SELECT COUNT(*) FROM mailCloudJobs WHERE externalId = ? AND "
                                             "(attachmentName = ? OR (attachmentName IS NULL AND ? IS NULL)) AND "
                                             "attachmentSize = ? AND status != 'failed'");
        bindAll(query, {externalId, optionalValue(attachmentName), optionalValue(attachmentName), attachmentSize});
        return query.executeStep() && integerColumn(query.getColumn(0)).value_or(0) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Setting attemptCount to 0 gives every failed job its full number of tries again, also those that
// recoverStuckJobs leaves alone because they reached the limit.
std::int64_t MailCloudJobsSqlite::resetFailed() {
    if (!connection) return 0;
    try {
        SQLite::Statement update(*connection, "UPDATE mailCloudJobs SET status = 'pending', attemptCount = 0, "
                                              "errorReason = NULL, updatedAt = ? WHERE status = 'failed'");
        update.bind(1, now());
        return update.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.resetFailed failed: ", error);
        return 0;
    }
}

// Jobs already uploading or polling are not touched and run on. The cancelled rows remain, so
// exists still reports their attachments.
std::int64_t MailCloudJobsSqlite::cancelPending() {
    if (!connection) return 0;
    try {
        SQLite::Statement update(*connection, "UPDATE mailCloudJobs SET status = 'notSupported', "
                                              "errorReason = 'user cancelled', updatedAt = ? WHERE status = 'pending'");
        update.bind(1, now());
        return update.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.cancelPending failed: ", error);
        return 0;
    }
}

// Belongs before the first pass: it takes every uploading row for an interrupted one, and would
// requeue an upload that is really in progress. An interrupted upload keeps its attemptCount, as
// no failure was recorded. Failed jobs keep theirs too, so the limit holds across restarts: with
// maxAttempts 3, a job with 2 failures is queued again and one with 3 stays failed.
void MailCloudJobsSqlite::recoverStuckJobs(std::int64_t maxAttempts) {
    if (!connection) return;
    try {
        const double time = now();
        SQLite::Statement uploads(*connection,
                                  "UPDATE mailCloudJobs SET status = 'pending', updatedAt = ? WHERE status = 'uploading'");
        uploads.bind(1, time);
        uploads.exec();
        SQLite::Statement failed(*connection, "UPDATE mailCloudJobs SET status = 'pending', errorReason = NULL, "
                                              "updatedAt = ? WHERE status = 'failed' AND attemptCount < ?");
        bindAll(failed, {time, maxAttempts});
        failed.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.recoverStuckJobs failed: ", error);
    }
}

void MailCloudJobsSqlite::remove(std::int64_t jobLocalId) {
    if (!connection) return;
    try {
        SQLite::Statement remove(*connection, "DELETE FROM mailCloudJobs WHERE jobLocalId = ?");
        remove.bind(1, jobLocalId);
        remove.exec();
    } catch (const std::exception& error) {
        logFailure("MailCloudJobsSqlite.delete failed: ", error);
    }
}

std::int64_t MailCloudJobsSqlite::purgeMerged(double ageSeconds) {
    if (!connection) return 0;
    try {
        SQLite::Statement remove(*connection, "DELETE FROM mailCloudJobs WHERE status = 'merged' AND updatedAt < ?");
        // The age counts from the last update, which for a merged job is normally the merge. With
        // now at 1000000 and ageSeconds 86400 the limit is 913600: a row updated at 913599 goes,
        // one at 913600 stays.
        remove.bind(1, now() - ageSeconds);
        return remove.exec();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace trovix::mail
