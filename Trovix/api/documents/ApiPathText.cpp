/*
 * Converts between file paths of arbitrary bytes and valid UTF-8 text. apiPathText escapes what
 * isn't UTF-8, and pathOfApiText undoes it, refusing text that the first could not have produced
 * by escaping. Both work on their arguments alone and share only the marker and the digit helpers.
 */
#include "Trovix/api/documents/ApiPathText.hpp"

#include "UlaTools/Utf8.hpp"

namespace trovix::api {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
constexpr char hexDigits[] = "0123456789ABCDEF";

// Byte 0xE4 becomes the marker followed by "E4", five bytes in all.
void appendEscaped(std::string& out, unsigned char byte) {
    out += replacement;
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0F];
}

// Lower-case digits are refused because appendEscaped never writes them; accepting them would give
// one path several texts.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string apiPathText(std::string_view path) {
    if (ula::isValidUtf8(path)) return std::string(path);
    std::string out;
    out.reserve(path.size() + 16);
    while (!path.empty()) {
        // The well-formed run up to the next stray byte, with the U+FFFD it
        // holds escaped, then the stray byte.
        const std::size_t valid = ula::validUtf8Prefix(path);
        std::string_view run = path.substr(0, valid);
        // A marker that the path holds itself would read as the start of an escape, so its three
        // bytes are escaped singly, as EF, BF and BD.
        for (auto found = run.find(replacement); found != std::string_view::npos; found = run.find(replacement)) {
            out += run.substr(0, found);
            for (const char byte : replacement) appendEscaped(out, static_cast<unsigned char>(byte));
            run.remove_prefix(found + replacement.size());
        }
        out += run;
        if (valid == path.size()) break;
        appendEscaped(out, static_cast<unsigned char>(path[valid]));
        // Steps over the stray byte as well, so each round shortens the path and the loop ends.
        path.remove_prefix(valid + 1);
    }
    return out;
}

std::optional<std::string> pathOfApiText(std::string_view text) {
    if (text.find(replacement) == std::string_view::npos || !ula::isValidUtf8(text)) return std::nullopt;
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, replacement.size(), replacement) != 0) {
            path += text[i++];
            continue;
        }
        // The two digits must follow the marker directly; at the end of the text a missing digit
        // counts as -1 and the whole text is refused.
        i += replacement.size();
        const int high = i < text.size() ? hexValue(text[i]) : -1;
        const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A path that is UTF-8 is never escaped: the marker followed by "41" would give "A", whose
    // text is plain "A", so it is refused.
    if (ula::isValidUtf8(path)) return std::nullopt;
    return path;
}

} // namespace trovix::api
