#include "Trovix/storage/internal/HeldCopy.hpp"

#include "Trovix/storage/StatementCache.hpp"

#include <SQLiteCpp/Statement.h>

namespace trovix::storage::internal {
namespace {

std::atomic<std::size_t> heldBytes{0};

} // namespace

std::size_t heldBytesInUse() { return heldBytes.load(std::memory_order_relaxed); }

namespace detail {

bool takeHeldBytes(std::size_t bytes) {
    std::size_t inUse = heldBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > heldBytesMost - inUse) return false;
    } while (!heldBytes.compare_exchange_weak(inUse, inUse + bytes, std::memory_order_relaxed));
    return true;
}

void giveBackHeldBytes(std::size_t bytes) { heldBytes.fetch_sub(bytes, std::memory_order_relaxed); }

} // namespace detail

std::int64_t otherWritersVersion(StatementCache& statements) {
    auto version = statements.get("PRAGMA data_version");
    return version->executeStep() ? version->getColumn(0).getInt64() : -1;
}

} // namespace trovix::storage::internal
