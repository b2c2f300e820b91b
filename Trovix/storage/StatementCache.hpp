#pragma once
// The prepared statements of one connection, kept for the connection's life:
// preparing a statement costs about as much as running a small one, and the
// stores run the same few statements over and over (searches differ only in
// the number of their terms).
//
// (1) get() hands a statement out reset and with its bindings cleared: the
//     Use resets it and clears its bindings when it ends, so no finished or
//     abandoned query keeps a read transaction (and with it the WAL) open,
//     and no kept statement holds on to the values bound to it (search
//     texts, long lists of row ids).
// (2) At most `capacity` statements are kept; the least recently used one is
//     finalized first. A Use must end before `capacity` other statements are
//     asked for (the stores use a handful per operation), and before its own
//     text is asked for again: the same text gets the same statement.
// (3) A lookup hashes the text once and compares it with the kept hashes, in
//     one contiguous array (a search touches hundreds of connections, each
//     one's cache cold in the processor's): only a matching hash compares text.
//
// Not shared: used by the one user of its connection at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage {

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
    struct Entry {
        std::string sql;
        std::unique_ptr<SQLite::Statement> statement;
        std::uint64_t lastUse = 0; // the value of `uses` when it was last handed out
    };
    SQLite::Database& db;
    const std::size_t capacity;
    std::vector<std::size_t> hashes; // hashes[i] is the hash of entries[i].sql
    std::vector<Entry> entries;
    std::uint64_t uses = 0;
};

/// The parameters of an "IN (...)" of `count` values: "?,?,...,?".
std::string placeholders(std::size_t count);

} // namespace trovix::storage
