#pragma once
// DecimalText — the one reading of whole decimal numbers in requests: an
// optional single "+" or "-", then one or more ASCII digits and nothing else
// (no blanks, no "0x", no fraction or exponent; leading zeros allowed), within
// the 64-bit signed range. Used for Content-Length, document and folder
// identifiers and query numbers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace trovix::api {

std::optional<std::int64_t> signedDecimal(std::string_view text);

} // namespace trovix::api
