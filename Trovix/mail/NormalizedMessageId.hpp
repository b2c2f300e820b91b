#pragma once
// One comparable form of a Message-ID, however it was spelled: with or
// without angle brackets, with blanks or line breaks from folded header
// lines. Pure; any thread.

#include <string>
#include <string_view>

namespace trovix::mail {

/// `text` without every "<", ">" and whitespace-or-newline character
/// (category Z, U+0009 to U+000D, U+0085), wherever they stand; letters keep
/// their case. An empty result means no id.
std::string normalizedMessageId(std::string_view text);

} // namespace trovix::mail
