#pragma once
// Single-byte charsets that mail uses and ICU's data lacks (ISO-8859-16, KOI8-T,
// PTCP154, KZ-1048), private to mail. The table is generated from Python's
// codecs (scripts/generate-single-byte-charsets writes SingleByteCharsetTable.cpp).

#include <array>
#include <string>
#include <string_view>

namespace trovix::mail::internal {

/// A charset name as Python compares codec names: ASCII lower case, every run
/// of characters other than letters, digits and "." one "_", none at the ends.
std::string normalisedCharsetName(std::string_view name);

/// The characters of the bytes 0x80 to 0xFF in the charset of this name
/// (U+FFFD for a byte it leaves undefined); null for any other name.
const std::array<char16_t, 128>* singleByteUpperHalf(std::string_view name);

} // namespace trovix::mail::internal
