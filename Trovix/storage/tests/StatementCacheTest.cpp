// The prepared statements kept per connection: the same text gets the same
// statement back, ready to run, and the least recently used one is finalized
// when more are asked for than the cache keeps.

#include "Trovix/storage/StatementCache.hpp"

#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

namespace trovix::storage {
namespace {

// The texts of the statements prepared on `db` and not finalized.
std::set<std::string> preparedTexts(SQLite::Database& db) {
    std::set<std::string> texts;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db.getHandle(), nullptr); statement;
         statement = sqlite3_next_stmt(db.getHandle(), statement))
        texts.insert(sqlite3_sql(statement));
    return texts;
}

TEST(StatementCacheTest, KeepsTheMostRecentlyUsedStatementsAndHandsThemOutReady) {
    testsupport::TempHome home;
    SQLite::Database db((home.scratch() / "cache.sqlite3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    const std::string a = "SELECT ?1 + 1", b = "SELECT ?1 + 2", c = "SELECT ?1 + 3", d = "SELECT ?1 + 4";
    StatementCache cache(db, 3);

    SQLite::Statement* first = nullptr;
    {
        auto use = cache.get(a);
        first = &*use;
        use->bind(1, 40);
        ASSERT_TRUE(use->executeStep()); // left unfinished: the Use resets it
        EXPECT_EQ(use->getColumn(0).getInt(), 41);
    }
    // The kept statement holds no bound value once its use has ended.
    EXPECT_EQ(first->getExpandedSQL(), "SELECT NULL + 1");
    {
        auto again = cache.get(a);
        EXPECT_EQ(&*again, first) << "the same text gets the kept statement";
        ASSERT_TRUE(again->executeStep()) << "reset, bindings cleared";
        EXPECT_TRUE(again->getColumn(0).isNull()) << "a cleared binding is NULL";
    }
    // b, then c, then a again: b is now the least recently used and goes for d.
    for (const std::string* sql : {&b, &c, &a, &d}) cache.get(*sql);
    EXPECT_EQ(preparedTexts(db), (std::set<std::string>{a, c, d}));
    EXPECT_EQ(&*cache.get(a), first);
    cache.get(b); // c is the least recently used now
    EXPECT_EQ(preparedTexts(db), (std::set<std::string>{a, b, d}));
}

} // namespace
} // namespace trovix::storage
