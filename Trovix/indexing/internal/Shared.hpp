#pragma once
// Small helpers that several files of indexing share. Private to the module.

#include "Platform/Clock.hpp"

namespace trovix::indexing::internal {

/// The zero instant (1970), the date of rows that have none.
inline constexpr platform::WallTime epoch{};

/// The shared scheduler's wall clock in seconds since 1970, so tests that
/// install ManualTime decide what now is.
double secondsSince1970();

/// The boolean setting `key` of the standard settings store; false when unset.
bool setting(const char* key);

} // namespace trovix::indexing::internal
