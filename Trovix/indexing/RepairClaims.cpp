/*
 * Coordinates repairs and saves of the same documents through one mutex, one condition variable
 * and sets keyed by the documents' combined hash. A repair calls now(), reads, then claims; it
 * holds a Clearing while it removes data, and each save holds a Saving. Their constructors wait
 * for each other, and their destructors wake the waiters.
 */
#include "Trovix/indexing/RepairClaims.hpp"

#include <utility>

namespace trovix::indexing {

RepairClaims::Moment RepairClaims::now() const {
    std::lock_guard lock(mutex);
    return moment;
}

std::vector<PimItem> RepairClaims::claim(const std::vector<PimItem>& items, Moment readAt) {
    std::vector<PimItem> claimed;
    std::lock_guard lock(mutex);
    for (const PimItem& item : items) {
        const std::uint32_t hash = item.combinedHash();
        // With readAt 4, a save that ended as moment 5 blocks the claim, while one that ended as
        // moment 4 does not.
        if (const auto saved = savedAt.find(hash); saved != savedAt.end() && saved->second > readAt) continue;
        // A hash listed twice in `items` is claimed once, as the second insert fails.
        if (held.insert(hash).second) claimed.push_back(item);
    }
    return claimed;
}

void RepairClaims::release(std::uint32_t combinedHash) {
    std::lock_guard lock(mutex);
    held.erase(combinedHash);
}

RepairClaims::Clearing::Clearing(RepairClaims& claims, std::set<std::uint32_t> combinedHashes)
    : claims(claims), hashes(std::move(combinedHashes)) {
    std::unique_lock lock(claims.mutex);
    // All at once, once none is saved: a save holding one of them may be
    // waiting for another repair's clearing, never for this one.
    claims.changed.wait(lock, [&] {
        for (const std::uint32_t hash : hashes)
            if (claims.saves.count(hash) != 0) return false;
        return true;
    });
    claims.clearing.insert(hashes.begin(), hashes.end());
}

RepairClaims::Clearing::~Clearing() {
    {
        std::lock_guard lock(claims.mutex);
        for (const std::uint32_t hash : hashes) claims.clearing.erase(hash);
    }
    claims.changed.notify_all();
}

RepairClaims::Saving::Saving(RepairClaims& claims, std::uint32_t combinedHash) : claims(claims), hash(combinedHash) {
    std::unique_lock lock(claims.mutex);
    // A thread that constructs this while it holds a Clearing of the same hash would wait for
    // itself.
    claims.changed.wait(lock, [&] { return claims.clearing.count(hash) == 0; });
    ++claims.saves[hash];
    repairing = claims.held.count(hash) != 0;
}

RepairClaims::Saving::~Saving() {
    {
        std::lock_guard lock(claims.mutex);
        if (const auto found = claims.saves.find(hash); --found->second == 0) claims.saves.erase(found);
        // `repairing` was fixed at the start, so a release() during the save does not lose the
        // stamp.
        if (repairing) claims.savedAt[hash] = ++claims.moment;
    }
    claims.changed.notify_all();
}

} // namespace trovix::indexing
