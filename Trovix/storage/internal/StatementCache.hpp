#pragma once
// The prepared statements of one connection, kept for the connection's life:
// preparing a statement costs about as much as running a small one, and the
// stores run the same few statements over and over (searches differ only in
// the number of their terms).
//
// (1) get() hands a statement out reset and with its bindings cleared; the
//     Use resets it again when it ends, so no finished or abandoned query
//     keeps a read transaction (and with it the WAL) open.
// (2) At most `capacity` statements are kept; the least recently used one is
//     finalized first. A Use must end before `capacity` other statements are
//     asked for (the stores use a handful per operation).
//
// Not shared: used by the one user of its connection at a time.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage::internal {

class StatementCache {
public:
    explicit StatementCache(SQLite::Database& db, std::size_t capacity = 32);
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    /// One use of a cached statement; resets it when it ends.
    class Use {
    public:
        explicit Use(SQLite::Statement& statement) : statement(&statement) {}
        ~Use();
        Use(Use&& other) noexcept : statement(std::exchange(other.statement, nullptr)) {}
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use& operator=(Use&&) = delete;

        SQLite::Statement& operator*() const { return *statement; }
        SQLite::Statement* operator->() const { return statement; }

    private:
        SQLite::Statement* statement;
    };

    /// The statement for `sql`, prepared on first use. Throws SQLite::Exception
    /// when it can't be prepared.
    Use get(const std::string& sql);

private:
    using Entry = std::pair<std::string, std::unique_ptr<SQLite::Statement>>;
    SQLite::Database& db;
    const std::size_t capacity;
    std::list<Entry> entries; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> bySql;
};

} // namespace trovix::storage::internal
