#pragma once
// Random choices and new symmetric keys, all drawn from OpenSSL's secure
// generator (RAND_bytes) without modulo bias. No state; any thread.

#include <cstdint>
#include <string>

namespace ula {

/// Uniform in from...to, both included. Ends given the wrong way round are
/// taken as the range to...from; the full 64-bit range works.
std::int64_t randomInt(std::int64_t from, std::int64_t to);

/// n uniform in 1...10000; true when probability * 10000 > n
/// (a probability of 1 is true 9999 times in 10000, 0 never).
bool randomChance(double probability);

/// n uniform in 1...99; true when n < limit (100 or more: always; 1 or less: never).
bool randomPercentBelow(std::int64_t limit);

/// A fresh 256-bit key as standard base64 (44 characters, the last "=").
/// Nothing is stored. The empty text, with a printed line, when the random
/// generator fails.
std::string newSymmetricKeyBase64();

} // namespace ula
