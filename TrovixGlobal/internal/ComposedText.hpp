#pragma once
// Unicode composition (NFC) of record texts.

#include <string>
#include <string_view>

namespace trovix::internal {

/// `text` in composed form (NFC) when it is valid UTF-8 and not plain ASCII;
/// otherwise the bytes unchanged (decoding would replace bad bytes and lose them).
std::string composedText(std::string_view text);

} // namespace trovix::internal
