#pragma once
// Instants of test data, written as seconds or days since 1970.

#include "Platform/Clock.hpp"

#include <chrono>
#include <cstdint>

namespace testsupport {

/// The instant `seconds` and `milliseconds` after 1970.
inline platform::WallTime at(std::int64_t seconds, std::int64_t milliseconds = 0) {
    return platform::WallTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds));
}

/// Midnight (UTC) `days` days after 1970-01-01.
inline platform::WallTime day(int days) {
    return platform::WallTime(std::chrono::hours(24 * days));
}

} // namespace testsupport
