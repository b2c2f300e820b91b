// InfoChallenge.cpp — challenge and proof of the discovery probe, with OpenSSL's
// libcrypto (see InfoChallenge.hpp for the wire contract).
#include "trovix-mcp/InfoChallenge.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace trovix::bridge::InfoChallenge {

namespace {

// Makes random challenges and computes and checks the keyed proofs that answer them. Both the
// challenge and the proof leave as lower-case hex from one helper, and checking recomputes the
// proof from the same token, challenge and port before comparing. The caller must therefore keep
// the challenge it sent until the answer arrives.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace

std::string newChallenge() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the discovery challenge");
    return hex(bytes.data(), bytes.size());
}

std::string proof(const std::string& token, const std::string& challenge, std::uint16_t port) {
    const std::string message = "trovix-info-proof:v1:" + challenge + ":" + std::to_string(port);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    // HMAC returns null on failure. On success it sets length to 32 for SHA-256, so only that part
    // of the larger buffer is turned into 64 hex digits.
    if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return hex(mac.data(), length);
}

bool verify(const std::string& token, const std::string& challenge, std::uint16_t port, const std::string& answer) {
    const std::string expected = proof(token, challenge, port);
    // The comparison below reads expected.size() bytes from both strings, so a shorter answer must
    // be turned away first.
    if (answer.size() != expected.size()) return false;
    std::string lower = answer;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return CRYPTO_memcmp(lower.data(), expected.data(), expected.size()) == 0;
}

} // namespace trovix::bridge::InfoChallenge
