#pragma once
// Combines field hashes into one (the boost hash_combine step).

#include <cstddef>

namespace trovix::storage::internal {

inline void hashMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace trovix::storage::internal
