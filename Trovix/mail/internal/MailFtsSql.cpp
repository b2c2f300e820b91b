#include "Trovix/mail/internal/MailFtsSql.hpp"

#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace trovix::mail::internal {

void bindAll(SQLite::Statement& statement, const std::vector<SqlValue>& values) {
    int index = 1;
    for (const auto& value : values) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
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
    connection.exec("BEGIN IMMEDIATE TRANSACTION");
}

ImmediateTransaction::~ImmediateTransaction() {
    if (open) connection.tryExec("ROLLBACK TRANSACTION");
}

void ImmediateTransaction::commit() {
    connection.exec("COMMIT TRANSACTION");
    open = false;
}

void printLine(std::string_view line) {
    static std::mutex printMutex;
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

bool isDamagedCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::atomic<std::uint64_t> replacements{0};

std::mutex openedMutex;
std::set<std::string> openedFiles; // guarded by openedMutex

} // namespace

bool isDamagedFileError(const std::exception& error) {
    if (dynamic_cast<const DamagedFileError*>(&error)) return true;
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&error);
    return sqliteError &&
           (isDamagedCode(sqliteError->getErrorCode()) || isDamagedCode(sqliteError->getExtendedErrorCode()));
}

void checkIntegrity(SQLite::Database& connection) {
    SQLite::Statement check(connection, "PRAGMA quick_check(1)");
    if (!check.executeStep()) return;
    const std::string answer = check.getColumn(0).getString();
    if (answer != "ok") throw DamagedFileError("quick_check: " + answer);
}

std::filesystem::path setAsideDamagedFile(const std::filesystem::path& file) {
    const std::string stamp = utcStamp();
    std::error_code ignored;
    std::string suffix = ".corrupt-" + stamp;
    for (int n = 2; std::filesystem::exists(file.string() + suffix, ignored); ++n)
        suffix = ".corrupt-" + stamp + "-" + std::to_string(n);
    std::filesystem::path aside;
    for (const char* part : {"", "-wal", "-shm", "-journal"}) {
        const std::filesystem::path from = file.string() + part;
        if (!std::filesystem::exists(from, ignored)) continue;
        const std::filesystem::path to = from.string() + suffix;
        std::filesystem::rename(from, to, ignored);
        if (*part == '\0') aside = to;
    }
    replacements.fetch_add(1);
    ula::logMessage("MailFtsSqlite: damaged database set aside as " + aside.string() + ", starting an empty one");
    return aside;
}

std::uint64_t replacementCount() {
    return replacements.load();
}

bool openedBefore(const std::filesystem::path& file) {
    std::lock_guard lock(openedMutex);
    return openedFiles.contains(file.string());
}

void noteOpened(const std::filesystem::path& file) {
    std::lock_guard lock(openedMutex);
    openedFiles.insert(file.string());
}

std::string rowKeyMatchText(std::int64_t key) {
    const auto magnitude = key < 0 ? static_cast<std::uint64_t>(-(key + 1)) + 1 : static_cast<std::uint64_t>(key);
    return "contentHash:" + std::to_string(magnitude);
}

} // namespace trovix::mail::internal
