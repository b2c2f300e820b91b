#pragma once
// SQLite plumbing of the mail full-text database, private to mail: bound
// values, column reading, immediate transactions and what the handling of
// damaged files needs beside the storage module's helpers (configureSqlite,
// isDamagedFileError, setAsideDamagedShard, printStoreLine).
//
// Reading a column: an INTEGER is a signed 64-bit integer, a REAL a double, a
// TEXT a string; NULL or another storage type counts as absent. Dates are
// read as numbers of either storage type.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace SQLite {
class Column;
class Database;
class Statement;
} // namespace SQLite

namespace trovix::mail::internal {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

/// Binds `values` to the parameters 1, 2, ... in order.
void bindAll(SQLite::Statement& statement, const std::vector<SqlValue>& values);
SqlValue optionalValue(const std::optional<std::string>& value);
SqlValue optionalValue(std::optional<std::int64_t> value);
SqlValue optionalValue(std::optional<double> value);

std::optional<std::string> textColumn(const SQLite::Column& column);
std::optional<std::int64_t> integerColumn(const SQLite::Column& column);
std::optional<double> realColumn(const SQLite::Column& column);
/// INTEGER or REAL as a double.
std::optional<double> numberColumn(const SQLite::Column& column);

/// BEGIN IMMEDIATE TRANSACTION on construction; commit() ends it with COMMIT
/// TRANSACTION; destruction without commit runs ROLLBACK TRANSACTION (its
/// failure is ignored: SQLite has then ended the transaction itself).
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(SQLite::Database& connection);
    ~ImmediateTransaction();
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
    void commit();

private:
    SQLite::Database& connection;
    bool open = true;
};

/// Runs "PRAGMA quick_check"; unless it answers "ok", throws an
/// SQLite::Exception with SQLITE_CORRUPT, which storage::isDamagedFileError accepts.
void checkIntegrity(SQLite::Database& connection);

/// Counts a file set aside by this process; replacementCount() is their number.
void noteReplacement();
std::uint64_t replacementCount();

/// False until noteOpened(file) was called in this process.
bool openedBefore(const std::filesystem::path& file);
void noteOpened(const std::filesystem::path& file);

/// The MATCH text that finds the rows of a row key through the full-text
/// index: "contentHash:" and the decimal magnitude of the key (the tokenizer
/// drops the minus sign of a stored negative key).
std::string rowKeyMatchText(std::int64_t key);

/// The clock's wall time as seconds since 1970, the form the mail stores keep.
double wallSeconds(const platform::Clock& clock);

} // namespace trovix::mail::internal
