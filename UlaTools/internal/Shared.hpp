#pragma once
// Small helpers that several files of UlaTools share. Private to the module.

#include "Platform/Clock.hpp"

#include <unicode/utypes.h>

#include <string_view>

namespace ula::internal {

/// Prints one line on standard output and flushes it (the developer
/// diagnostics of this module).
void printLine(std::string_view line);

/// The instant as ICU's UDate (milliseconds since the epoch, with fraction).
UDate toUDate(platform::WallTime t);

/// The value 0–63 of a character of the standard base64 alphabet, -1 for any
/// other character (padding "=" included).
int base64Value(char c);

} // namespace ula::internal
