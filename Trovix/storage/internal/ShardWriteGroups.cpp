#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

namespace trovix::storage::internal {

namespace {

// Every write in one transaction without savepoints: FTS4 flushes its pending
// terms into a new segment at every savepoint, so only this form gives the
// rows of a group one segment. False (everything rolled back) when a write
// or the transaction failed.
bool writeAllAtOnce(SQLite::Database& db, std::size_t count, const std::function<void(std::size_t)>& write) {
    try {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        for (std::size_t i = 0; i < count; ++i) write(i);
        transaction.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::vector<bool> writeInOneTransaction(SQLite::Database& db, std::size_t count,
                                        const std::function<void(std::size_t)>& write,
                                        const std::function<void(const std::exception&)>& failed) {
    std::vector<bool> written(count, false);
    if (count > 1 && writeAllAtOnce(db, count, write)) return std::vector<bool>(count, true);
    // Alone, or a write of the group failed: again, each write under a
    // savepoint of its own, so that the failing one is rolled back alone
    // (and reported).
    try {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (count == 1) {
            // Alone in its transaction: a failure rolls the one row back anyway.
            write(0);
            written[0] = true;
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                db.exec("SAVEPOINT row");
                try {
                    write(i);
                    db.exec("RELEASE row");
                    written[i] = true;
                } catch (const std::exception& error) {
                    failed(error);
                    db.exec("ROLLBACK TO row");
                    db.exec("RELEASE row");
                }
            }
        }
        transaction.commit();
    } catch (const std::exception& error) {
        failed(error);
        written.assign(count, false);
    }
    return written;
}

} // namespace trovix::storage::internal
