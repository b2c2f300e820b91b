#pragma once
// Unicode composition of path texts that may not be valid UTF-8.

#include <string>
#include <string_view>

namespace ula::internal {

/// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);

/// `text` in Unicode composed form (NFC) when it is valid UTF-8; otherwise the
/// bytes unchanged, so names in other encodings keep their identity.
std::string composedIfUtf8(std::string_view text);

} // namespace ula::internal
