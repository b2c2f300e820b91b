/*
 * Draws integers, yes/no choices and base64 keys from random bytes. The choices share one path:
 * randomWord supplies 64 bits, uniformBelow turns them into an unbiased value below a bound, and
 * the public functions shift or compare that value. Key creation calls RAND_bytes directly, so it
 * fails instead of using randomWord's fallback.
 */
#include "UlaTools/RandomHelpers.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <limits>
#include <random>
#include <utility>

namespace ula {
namespace {

std::uint64_t randomWord() {
    std::uint64_t word = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&word), sizeof word) == 1) return word;
    // RAND_bytes fails only when it can't seed itself; the kernel's generator
    // behind random_device still gives unpredictable choices.
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Uniform in 0...bound-1 (bound > 0) by rejection: words from the incomplete
// last block of `bound` values are drawn again.
std::uint64_t uniformBelow(std::uint64_t bound) {
    // With a bound of 10 the largest word ends in 5, so the top six words are redrawn.
    const std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
    for (;;) {
        const std::uint64_t word = randomWord();
        if (word < limit) return word % bound;
    }
}

} // namespace

std::int64_t randomInt(std::int64_t from, std::int64_t to) {
    if (from > to) std::swap(from, to);
    // Unsigned arithmetic keeps the difference defined for any two ends: -2 and 3 give 5, so the
    // offset is 0 to 5. For the full range span + 1 would wrap to 0, a bound uniformBelow can't
    // divide by.
    const std::uint64_t span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    const std::uint64_t offset =
        span == std::numeric_limits<std::uint64_t>::max() ? randomWord() : uniformBelow(span + 1);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + offset);
}

bool randomChance(double probability) {
    const auto n = static_cast<double>(1 + uniformBelow(10000));
    return probability * 10000 > n;
}

bool randomPercentBelow(std::int64_t limit) {
    const auto n = static_cast<std::int64_t>(1 + uniformBelow(99));
    return n < limit;
}

std::string newSymmetricKeyBase64() {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) {
        std::puts("The secure random generator failed; no key was made.");
        std::fflush(stdout);
        return {};
    }
    // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating zero that its
    // returned length leaves out.
    unsigned char text[45];
    const int length = EVP_EncodeBlock(text, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    OPENSSL_cleanse(text, sizeof text);
    return out;
}

} // namespace ula
