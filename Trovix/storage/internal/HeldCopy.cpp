#include "Trovix/storage/internal/HeldCopy.hpp"

#include "Trovix/storage/StatementCache.hpp"

#include <SQLiteCpp/Statement.h>

namespace trovix::storage::internal {

std::int64_t otherWritersVersion(StatementCache& statements) {
    auto version = statements.get("PRAGMA data_version");
    return version->executeStep() ? version->getColumn(0).getInt64() : -1;
}

} // namespace trovix::storage::internal
