#pragma once
// UTF-8 checks and Unicode composition of texts that may not be valid UTF-8
// (file names, bodies from outside).

#include <cstddef>
#include <string>
#include <string_view>

namespace ula {

/// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);

/// The bytes of `text` before its first sequence that is not well-formed
/// UTF-8: all of them for valid UTF-8.
std::size_t validUtf8Prefix(std::string_view text);

/// Appends the UTF-8 form of `scalar`; U+FFFD for a value that is no Unicode
/// scalar (a surrogate, negative or above U+10FFFF).
void appendUtf8(std::string& out, char32_t scalar);

/// `text` in Unicode composed form (NFC) when it is valid UTF-8; otherwise the
/// bytes unchanged, so names in other encodings keep their identity.
std::string composedIfUtf8(std::string_view text);
/// True when `text` is valid UTF-8 holding a character with a canonical
/// decomposition (an "ü", not an "u"): it can be written another way on
/// disk. False for ASCII and for bytes that are no UTF-8.
bool hasDecomposition(std::string_view text);

} // namespace ula
