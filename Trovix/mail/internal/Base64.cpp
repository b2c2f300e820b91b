#include "Trovix/mail/internal/Base64.hpp"

#include <cstdint>

namespace trovix::mail::internal {
namespace {

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::optional<std::string> base64DecodedStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    for (std::size_t i = 0; i + padding < text.size(); ++i)
        if (base64Value(static_cast<unsigned char>(text[i])) < 0) return std::nullopt;
    return base64DecodedLenient(text); // reads such a text as it stands
}

std::string base64DecodedLenient(std::string_view text) {
    // Read in place: an attachment's body is never copied before it is decoded.
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0; // characters of the current group
    int pads = 0;  // pad signs since its last character
    for (const char c : text) {
        if (c == '=') {
            // A pad sign only counts after two or three characters of a group.
            if (count >= 2 && count + ++pads >= 4) break;
            continue;
        }
        const int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        pads = 0;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8 & 0xFF));
            out.push_back(static_cast<char>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        bits <<= 6;
        out.push_back(static_cast<char>(bits >> 16));
        out.push_back(static_cast<char>(bits >> 8 & 0xFF));
    } else if (count == 2) {
        bits <<= 12;
        out.push_back(static_cast<char>(bits >> 16));
    }
    return out;
}

} // namespace trovix::mail::internal
