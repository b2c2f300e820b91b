/*
 * Scans the text one UTF-8 character at a time and copies the bytes of each kept character
 * unchanged.
 */
#include "Trovix/mail/NormalizedMessageId.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/utf8.h>

namespace trovix::mail {

std::string normalizedMessageId(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative c for malformed UTF-8, which is kept; the c >= 0 test keeps it
        // out of the whitespace lookup.
        if (c == '<' || c == '>' || (c >= 0 && internal::isWhitespaceOrNewline(c))) continue;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

} // namespace trovix::mail
