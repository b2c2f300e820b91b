#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

namespace trovix::storage::internal {

std::vector<bool> writeInOneTransaction(SQLite::Database& db, std::size_t count,
                                        const std::function<void(std::size_t)>& write,
                                        const std::function<void(const std::exception&)>& failed) {
    std::vector<bool> written(count, false);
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
