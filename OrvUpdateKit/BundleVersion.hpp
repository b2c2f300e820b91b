#pragma once
// The installed build as the main bundle describes it (ula::mainBundle(),
// installed by the program entry): its short version text and build number.
// Any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

/// The bundle's short version ("1.4.0"), or nothing.
std::optional<std::string> appShortVersionString();

/// The bundle's build read as a decimal integer: an optional sign followed by
/// digits only, within 64 bits; 0 for anything else or nothing.
std::int64_t appBuildNumber();
/// The same reading of any text.
std::int64_t buildNumber(const std::string& text);

/// `pattern` with each "%@" replaced by the next of `arguments` (missing ones
/// by nothing). The kit's texts use this placeholder.
std::string formatted(const std::string& pattern, const std::initializer_list<std::string>& arguments);

} // namespace orv
