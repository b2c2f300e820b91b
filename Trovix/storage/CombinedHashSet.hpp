#pragma once
// A set of combined hashes as one open-addressing table at most half full.
// A search asks about thousands of hashes at a time; a look-up here touches
// one or two neighbouring slots where a hash set's touches a bucket and a
// node, and its slot can be fetched ahead of the look-up.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovix::storage {

class CombinedHashSet {
public:
    /// An empty set with room for `expected` hashes before it grows.
    explicit CombinedHashSet(std::size_t expected = 0) { resize(expected); }

    void insert(std::uint32_t hash) {
        if (hash == 0) {
            holdsZero = true;
            return;
        }
        if ((count + 1) * 2 > slots.size()) grow();
        for (std::size_t at = slotOf(hash);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == hash) return;
            if (slots[at] == 0) {
                slots[at] = hash;
                ++count;
                return;
            }
        }
    }
    bool contains(std::uint32_t hash) const {
        if (hash == 0) return holdsZero;
        for (std::size_t at = slotOf(hash);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == hash) return true;
            if (slots[at] == 0) return false;
        }
    }
    /// Whether each of `hashes` is in the set. The slots are fetched a few
    /// look-ups ahead: in a large table most look-ups miss the cache.
    std::vector<bool> containsEach(const std::vector<std::uint32_t>& hashes) const {
        constexpr std::size_t ahead = 8;
        std::vector<bool> found(hashes.size());
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            if (i + ahead < hashes.size()) __builtin_prefetch(&slots[slotOf(hashes[i + ahead])]);
            found[i] = contains(hashes[i]);
        }
        return found;
    }

private:
    std::size_t slotOf(std::uint32_t hash) const {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift);
    }
    void resize(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots.assign(size, 0);
        shift = static_cast<std::uint32_t>(64 - std::countr_zero(size));
        count = 0;
    }
    void grow() {
        const std::vector<std::uint32_t> old = std::move(slots);
        resize(old.size());
        for (const std::uint32_t hash : old)
            if (hash != 0) insert(hash);
    }

    std::vector<std::uint32_t> slots; // 0 marks a free slot; hash 0 is `holdsZero`
    std::uint32_t shift = 32;         // a slot is the top bits of the mixed hash
    std::size_t count = 0;            // hashes in `slots`
    bool holdsZero = false;
};

} // namespace trovix::storage
