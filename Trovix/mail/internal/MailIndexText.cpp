#include "Trovix/mail/internal/MailIndexText.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace trovix::mail::internal {

namespace {

constexpr std::string_view keptControls = "\t\n\r";
constexpr std::string_view keptInColumn = "\t\n\r\x1E";

// Step 2 on a text without control characters.
std::string punctuationToBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const auto start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c > 0x7F && u_ispunct(c))
            out.push_back(' ');
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

} // namespace

std::string indexedMailText(std::string_view text) {
    return punctuationToBlanks(ula::removingControlCharacters(text, keptControls));
}

std::string refoldedContentColumn(std::string_view column) {
    return punctuationToBlanks(ula::removingControlCharacters(column, keptInColumn));
}

std::string storedMailText(std::string_view text) {
    return ula::removingControlCharacters(text, keptControls);
}

} // namespace trovix::mail::internal
