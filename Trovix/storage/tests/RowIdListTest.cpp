// The row id list aggregate on a real SQLite connection.

#include "Trovix/storage/internal/RowIdList.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace trovix::storage;

// Runs the aggregate over whatever follows FROM, so a caller can append a WHERE or ORDER BY.
// Without GROUP BY an aggregate query gives one row even for empty input, hence the expected step;
// "no rows" shows up as a NULL column.
std::vector<std::int64_t> gathered(SQLite::Database& db, const std::string& from) {
    SQLite::Statement list(db, "SELECT trovix_rowids(value) FROM " + from);
    EXPECT_TRUE(list.executeStep());
    const auto column = list.getColumn(0);
    if (column.isNull()) return {};
    // SQLite owns the blob's memory, which lasts only while the statement stays on this row, so it
    // is decoded before `list` goes away.
    const void* blob = column.getBlob();
    return internal::rowIdsOf(blob, static_cast<std::size_t>(column.getBytes()));
}

TEST(RowIdListTest, GathersEveryRowInItsOrder) {
    configureSqlite();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE numbers (value INTEGER)");
    std::vector<std::int64_t> expected{std::numeric_limits<std::int64_t>::min(), -1, 0, 7,
                                       std::numeric_limits<std::int64_t>::max()};
    // Steps of 3 wrap from 999 (i = 333) to 1 (i = 334), so the list is unsorted and a sorted
    // result would fail. 0 and 7 occur a second time, so dropped duplicates would fail too.
    for (std::int64_t i = 0; i < 1000; ++i) expected.push_back(i * 3 % 1001); // past the first buffers
    SQLite::Statement insert(db, "INSERT INTO numbers (value) VALUES (?)");
    for (const auto value : expected) {
        insert.bind(1, value);
        insert.exec();
        insert.reset();
    }
    EXPECT_EQ(gathered(db, "numbers ORDER BY rowid"), expected);
    EXPECT_TRUE(gathered(db, "numbers WHERE value IS NULL").empty()) << "no rows give NULL";
    EXPECT_TRUE(internal::rowIdsOf(nullptr, 0).empty());
}

} // namespace
