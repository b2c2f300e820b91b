/*
 * Reads colour texts into colours and writes them back. Reading first normalises the text, then
 * packs its digits into one integer whose four low bytes become the components, so malformed text
 * still gives a colour instead of an error.
 */
#include "UlaViewModels/Color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ula::viewmodels {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters, not bytes: a letter outside ASCII counts once.
std::size_t characterCount(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int byteOf(double component) {
    return static_cast<int>(std::clamp(component, 0.0, 1.0) * 255.0);
}

} // namespace

Color Color::fromHex(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!s.empty() && s.front() == '#') s.erase(0, 1);
    if (characterCount(s) == 6) s += "FF";
    if (characterCount(s) != 8) return Color{0, 0, 0, 1};

    std::string_view digits = s;
    // The prefix counts towards the eight characters: "0X1E90FF" gets no "FF" appended and reads
    // as 001E90FF, so red 00, green 1E, blue 90, opacity FF.
    if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'X' && hexDigit(digits[2]) >= 0) digits.remove_prefix(2);
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        // Digits before the stop sit in the low bytes: "12G45678" gives the value 12, which is
        // black with opacity 12.
        if (d < 0) break;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return Color::rgb(static_cast<int>((value >> 24) & 0xFF), static_cast<int>((value >> 16) & 0xFF),
                      static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
}

std::string Color::hexString() const {
    // Exactly "#", eight digits and the terminating NUL; byteOf stays within 0...255, so no
    // component needs a third digit.
    char buffer[10];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", byteOf(red), byteOf(green), byteOf(blue), byteOf(alpha));
    return buffer;
}

} // namespace ula::viewmodels
