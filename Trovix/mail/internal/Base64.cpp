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

// Decodes the alphabet characters of `text`, skipping every other byte. The
// callers have checked that they come in whole groups of four with at most
// two pad signs at the end.
std::string decodeAlphabet(std::string_view text, std::size_t groups) {
    std::string out;
    out.reserve(groups * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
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

} // namespace

std::optional<std::string> base64DecodedStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    for (std::size_t i = 0; i + padding < text.size(); ++i)
        if (base64Value(static_cast<unsigned char>(text[i])) < 0) return std::nullopt;
    return decodeAlphabet(text, text.size() / 4);
}

std::optional<std::string> base64DecodedLenient(std::string_view text) {
    // The strict reading of the alphabet characters and pad signs alone, read
    // in place: an attachment's body is never copied before it is decoded.
    std::size_t kept = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++kept;
            ++padding;
        } else if (base64Value(static_cast<unsigned char>(c)) >= 0) {
            if (padding > 0) return std::nullopt; // a pad sign inside the text
            ++kept;
        }
    }
    if (kept % 4 != 0 || padding > 2) return std::nullopt;
    return decodeAlphabet(text, kept / 4);
}

} // namespace trovix::mail::internal
