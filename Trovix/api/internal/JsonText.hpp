#pragma once
// JsonText — writes JSON text straight into a string, for the one reply whose
// size makes a value tree cost time: the result list of a search (up to 500
// items, built on the request's own thread). Everything else builds
// nlohmann values and dumps them; this writer produces the same bytes that
// dump(-1, ' ', false, error_handler_t::replace) gives for the same value, so
// a reader cannot tell which way a reply was made:
//   (1) A string is quoted. `"` and `\` are escaped with a backslash, U+0008,
//       U+000C, U+000A, U+000D and U+0009 as \b \f \n \r \t, every other code
//       point below U+0020 as \u00xx with lower-case hex digits. Everything
//       else, U+007F and all non-ASCII characters included, is copied as is.
//   (2) A string that is not well-formed UTF-8 (Unicode's table of
//       well-formed byte sequences: no overlong forms, no surrogates, nothing
//       above U+10FFFF, no truncated sequence) is handed to nlohmann whole,
//       so the replacement of its bad bytes stays nlohmann's own.
//   (3) Integers are plain decimals, null is `null`, an array is compact
//       (`[1,2]`, `[]`).
// Keys and fixed texts are written by the caller as literals.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// Appends `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);
/// Appends `value` in decimal.
void appendJsonInteger(std::string& out, std::int64_t value);
/// Appends `values` as a JSON array of integers.
void appendJsonIntegers(std::string& out, const std::vector<std::int64_t>& values);
/// Appends `null`.
inline void appendJsonNull(std::string& out) { out += "null"; }

} // namespace trovix::api
