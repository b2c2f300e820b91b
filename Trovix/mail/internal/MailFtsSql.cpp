/*
 * Carries values between C++ and SQLite statements, scopes write transactions, and keeps
 * process-wide notes about database files. The optionalValue overloads turn absent values into
 * NULL for bindAll, while the column readers turn NULL or an unexpected storage type back into
 * absence. The replacement count is atomic and the set of opened files has its own mutex, so both
 * can be used from several threads.
 */
#include "Trovix/mail/internal/MailFtsSql.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>

namespace trovix::mail::internal {

void bindAll(SQLite::Statement& statement, const std::vector<SqlValue>& values) {
    // SQLite numbers parameters from 1, not 0.
    int index = 1;
    for (const auto& value : values) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // bind with an index alone binds NULL.
                if constexpr (std::is_same_v<V, std::nullptr_t>)
                    statement.bind(index);
                else
                    statement.bind(index, v);
            },
            value);
        ++index;
    }
}

SqlValue optionalValue(const std::optional<std::string>& value) {
    if (value) return *value;
    return nullptr;
}

SqlValue optionalValue(std::optional<std::int64_t> value) {
    if (value) return *value;
    return nullptr;
}

SqlValue optionalValue(std::optional<double> value) {
    if (value) return *value;
    return nullptr;
}

std::optional<std::string> textColumn(const SQLite::Column& column) {
    if (!column.isText()) return std::nullopt;
    return column.getString();
}

std::optional<std::int64_t> integerColumn(const SQLite::Column& column) {
    if (!column.isInteger()) return std::nullopt;
    return column.getInt64();
}

std::optional<double> realColumn(const SQLite::Column& column) {
    if (!column.isFloat()) return std::nullopt;
    return column.getDouble();
}

std::optional<double> numberColumn(const SQLite::Column& column) {
    if (!column.isFloat() && !column.isInteger()) return std::nullopt;
    return column.getDouble();
}

ImmediateTransaction::ImmediateTransaction(SQLite::Database& connection) : connection(connection) {
    // IMMEDIATE asks for the write lock now, so a competing writer makes this line throw instead
    // of a later statement. The destructor doesn't run then, and no rollback is tried.
    connection.exec("BEGIN IMMEDIATE TRANSACTION");
}

ImmediateTransaction::~ImmediateTransaction() {
    // tryExec reports failure by its result code, so nothing is thrown from the destructor.
    if (open) connection.tryExec("ROLLBACK TRANSACTION");
}

void ImmediateTransaction::commit() {
    connection.exec("COMMIT TRANSACTION");
    // Cleared only after COMMIT succeeded: if it throws, the destructor still rolls back.
    open = false;
}

namespace {

std::atomic<std::uint64_t> replacements{0};

std::mutex openedMutex;
std::set<std::string> openedFiles; // guarded by openedMutex

} // namespace

void checkIntegrity(SQLite::Database& connection) {
    // The argument 1 stops the check at the first problem, so one row holds the answer.
    SQLite::Statement check(connection, "PRAGMA quick_check(1)");
    if (!check.executeStep()) return;
    const std::string answer = check.getColumn(0).getString();
    if (answer != "ok") throw SQLite::Exception("quick_check: " + answer, SQLITE_CORRUPT);
}

void noteReplacement() {
    replacements.fetch_add(1);
}

std::uint64_t replacementCount() {
    return replacements.load();
}

bool openedBefore(const std::filesystem::path& file) {
    std::lock_guard lock(openedMutex);
    // Paths are compared as spelled; two spellings of one file are separate entries.
    return openedFiles.contains(file.string());
}

void noteOpened(const std::filesystem::path& file) {
    std::lock_guard lock(openedMutex);
    openedFiles.insert(file.string());
}

std::string rowKeyMatchText(std::int64_t key) {
    // Adding 1 before negating avoids overflow for the smallest key: -9223372036854775808 becomes
    // 9223372036854775807, then plus 1 as unsigned. For -5 it is 4 + 1 = 5.
    const auto magnitude = key < 0 ? static_cast<std::uint64_t>(-(key + 1)) + 1 : static_cast<std::uint64_t>(key);
    return "contentHash:" + std::to_string(magnitude);
}

double wallSeconds(const platform::Clock& clock) {
    return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}

} // namespace trovix::mail::internal
