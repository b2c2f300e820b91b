/*
 * Makes, parses and prints 16-byte identifiers and hashes them for unordered containers. Text and
 * bytes run in the same order, two digits per byte with the high half first, so fromString reads
 * back what toString writes. Only random() sets version and variant bits; fromString accepts any
 * bit pattern.
 */
#include "UlaTools/Uuid.hpp"

#include <openssl/rand.h>
#include <random>

namespace ula {

Uuid Uuid::random() {
    Bytes b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The OpenSSL generator failing is practically impossible; the
        // system's random device is a sound second source for an identifier.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<std::uint8_t>(rd());
    }
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10: FF would turn into 4F and BF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
} // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The dashes leave groups of even length, so i + 1 stays inside the text: the last pair is
        // read at 34 and 35.
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isDashPosition(i + 1)) return std::nullopt;
        b[out++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // i counts bytes, not characters: the dash before byte 4 lands at text position 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0x0F]);
    }
    return s;
}

} // namespace ula

std::size_t std::hash<ula::Uuid>::operator()(const ula::Uuid& u) const noexcept {
    // FNV-1a over the 16 bytes: cheap and spreads well for set and map slots.
    std::uint64_t h = 1469598103934665603ULL;
    for (auto b : u.bytes()) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
}
