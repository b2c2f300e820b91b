/*
 * Holds the one process-wide budget that every RecentReads, whatever its types, takes from in
 * keep() and returns to in dropOldest().
 */
#include "Trovix/storage/internal/RecentReads.hpp"

#include "Trovix/storage/internal/ByteBudget.hpp"

namespace trovix::storage::internal::detail {
namespace {

ByteBudget recentBytes(recentBytesMost);

} // namespace

bool takeRecentBytes(std::size_t bytes) { return recentBytes.take(bytes); }

void giveBackRecentBytes(std::size_t bytes) { recentBytes.giveBack(bytes); }

} // namespace trovix::storage::internal::detail
