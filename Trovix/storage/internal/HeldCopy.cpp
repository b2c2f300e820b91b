/*
 * Keeps the single process-wide budget that heldWithinBudget() draws on and reads the version
 * number that HeldCopyCheck compares.
 */
#include "Trovix/storage/internal/HeldCopy.hpp"

#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/ByteBudget.hpp"

#include <SQLiteCpp/Statement.h>

namespace trovix::storage::internal {
namespace {

ByteBudget heldBytes(heldBytesMost);

} // namespace

std::size_t heldBytesInUse() { return heldBytes.inUse(); }

namespace detail {

bool takeHeldBytes(std::size_t bytes) { return heldBytes.take(bytes); }

void giveBackHeldBytes(std::size_t bytes) { heldBytes.giveBack(bytes); }

} // namespace detail

std::int64_t otherWritersVersion(StatementCache& statements) {
    auto version = statements.get("PRAGMA data_version");
    // No row gives -1, an ordinary value to the caller; a failing statement throws instead.
    return version->executeStep() ? version->getColumn(0).getInt64() : -1;
}

} // namespace trovix::storage::internal
