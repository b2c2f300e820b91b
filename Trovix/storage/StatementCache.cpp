#include "Trovix/storage/StatementCache.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <functional>

namespace trovix::storage {

StatementCache::StatementCache(SQLite::Database& db, std::size_t capacity) : db(db), capacity(capacity) {}

StatementCache::~StatementCache() = default;

StatementCache::Use::~Use() {
    if (!statement) return;
    statement->tryReset();
    // sqlite3_clear_bindings can't fail on a prepared statement; the catch
    // only keeps the destructor from throwing.
    try {
        statement->clearBindings();
    } catch (const SQLite::Exception&) {
    }
}

StatementCache::Use StatementCache::get(const std::string& sql) {
    const std::size_t hash = std::hash<std::string>{}(sql);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (hashes[i] != hash || entries[i].sql != sql) continue;
        entries[i].lastUse = ++uses;
        return Use(*entries[i].statement); // reset and cleared by its last Use
    }
    auto prepared = std::make_unique<SQLite::Statement>(db, sql);
    std::size_t place = entries.size();
    if (entries.size() >= capacity) {
        // The least recently used one is finalized (its Use has ended).
        place = static_cast<std::size_t>(
            std::min_element(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }) -
            entries.begin());
        entries[place] = Entry{sql, std::move(prepared), ++uses};
        hashes[place] = hash;
    } else {
        entries.push_back(Entry{sql, std::move(prepared), ++uses});
        hashes.push_back(hash);
    }
    return Use(*entries[place].statement);
}

std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
    return text;
}

} // namespace trovix::storage
