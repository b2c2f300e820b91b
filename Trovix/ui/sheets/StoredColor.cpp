/*
 * Turns a colour into its hexadecimal text and back, checking the text's form first so that only
 * "#" with six or eight hexadecimal digits reaches the colour parser.
 */
#include "Trovix/ui/sheets/StoredColor.hpp"

#include <algorithm>
#include <cctype>

namespace trovix::ui {

std::string colorRawValue(const ula::viewmodels::Color& color) {
    return color.hexString();
}

std::optional<ula::viewmodels::Color> parseColorRawValue(std::string_view text) {
    // The character tests are defined only for values of unsigned char; a byte of a UTF-8 letter
    // may be negative as a plain char, hence the casts.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty() || text.front() != '#') return std::nullopt;
    const std::string_view digits = text.substr(1);
    if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return ula::viewmodels::Color::fromHex(text);
}

ula::viewmodels::Color colorFromRawValue(std::string_view text) {
    return parseColorRawValue(text).value_or(ula::viewmodels::Color::rgb(0, 0, 0));
}

} // namespace trovix::ui
