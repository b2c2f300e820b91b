/*
 * Small byte-wise text helpers that depend on no locale. Splitting and trimming return views into
 * the caller's text, which must outlive them; the other two return new strings.
 */
#include "Trovix/api/internal/AsciiText.hpp"

namespace trovix::api {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        // Steps past the separator. After the last piece, end is the text's size, so start becomes
        // size + 1 and the loop stops.
        start = end + 1;
    }
    return parts;
}

std::string lowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    // A kept character exists at this point, so the backward search finds one too; a single one
    // gives length 1.
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

} // namespace trovix::api
