/*
 * Looks statements up by their SQL text in a map whose values point into a list ordered by last
 * use. A hit moves its node to the front, a miss prepares a statement and may push out the last
 * one; std::list iterators stay valid through both, so the map never needs rebuilding.
 */
#include "Trovix/storage/internal/StatementCache.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace trovix::storage::internal {

StatementCache::StatementCache(SQLite::Database& db, std::size_t capacity) : db(db), capacity(capacity) {}

StatementCache::~StatementCache() = default;

StatementCache::Use::~Use() {
    if (statement) statement->tryReset();
}

StatementCache::Use StatementCache::get(const std::string& sql) {
    if (auto found = bySql.find(sql); found != bySql.end()) {
        entries.splice(entries.begin(), entries, found->second);
        SQLite::Statement& statement = *found->second->second;
        statement.tryReset();
        statement.clearBindings();
        return Use(statement);
    }
    // Prepared before anything is evicted, so SQL that fails to prepare leaves the cache as it
    // was.
    auto prepared = std::make_unique<SQLite::Statement>(db, sql);
    if (entries.size() >= capacity) {
        // The map entry goes first, while its key in the last node still exists.
        bySql.erase(entries.back().first);
        entries.pop_back();
    }
    entries.emplace_front(sql, std::move(prepared));
    bySql.emplace(sql, entries.begin());
    return Use(*entries.front().second);
}

} // namespace trovix::storage::internal
