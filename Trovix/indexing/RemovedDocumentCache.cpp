/*
 * Keeps removed documents in a hash map keyed by creation time, modification time and extension,
 * so that a file found later can claim its parked predecessor. Both insert() and take() build
 * their key with fingerprint(). No clock is read here: age is measured against the times callers
 * pass in, and insert() sweeps out expired entries before it parks anything.
 */
#include "Trovix/indexing/RemovedDocumentCache.hpp"

#include "Trovix/indexing/ExtensionSets.hpp"

#include <chrono>
#include <functional>

namespace trovix::indexing {

namespace {

constexpr std::int64_t microsecondsPerSecond = 1'000'000;

// Microseconds since 1970, to the nearest integer with halves away from zero.
// Computed on the integer tick count so that no precision is lost to doubles.
std::int64_t roundedMicroseconds(WallTime time) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    const std::int64_t whole = ns / 1000;
    // The remainder keeps the sign of the tick count, hence the two tests: 1500 ns gives 1 and
    // 500, so 2; -1500 ns gives -1 and -500, so -2.
    const std::int64_t rest = ns % 1000;
    if (rest >= 500) return whole + 1;
    if (rest <= -500) return whole - 1;
    return whole;
}

} // namespace

std::size_t RemovedDocumentCache::FingerprintHash::operator()(const Fingerprint& f) const {
    std::size_t h = std::hash<std::int64_t>{}(f.creation);
    h = h * 31 + std::hash<std::int64_t>{}(f.modification);
    h = h * 31 + std::hash<std::string>{}(f.pathExtension);
    return h;
}

RemovedDocumentCache::RemovedDocumentCache(double lifetime, std::int64_t capacity)
    : lifetimeSeconds(lifetime), capacityLimit(capacity) {}

std::optional<RemovedDocumentCache::Fingerprint> RemovedDocumentCache::fingerprint(const PimItem& item) {
    const std::int64_t creation = roundedMicroseconds(item.fileCreatedDate());
    const std::int64_t modification = roundedMicroseconds(item.fileModifiedDate());
    // Tested after rounding, so a time 0.3 µs short of a full second also counts as lying on one.
    if (creation % microsecondsPerSecond == 0 || modification % microsecondsPerSecond == 0) return std::nullopt;
    return Fingerprint{creation, modification, lowercasedExtension(item.url())};
}

double RemovedDocumentCache::ageSeconds(const Entry& entry, WallTime now) const {
    return std::chrono::duration<double>(now - entry.removedAt).count();
}

std::vector<PimItem> RemovedDocumentCache::removeExpired(WallTime now) {
    std::vector<PimItem> expired;
    for (auto it = entries.begin(); it != entries.end();) {
        // An entry exactly at the lifetime is still kept; take() uses the same comparison, so both
        // agree on what is expired.
        if (ageSeconds(it->second, now) > lifetimeSeconds) {
            expired.push_back(std::move(it->second.pimItem));
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::vector<PimItem> RemovedDocumentCache::insert(const PimItem& item, WallTime removedAt) {
    std::vector<PimItem> dropped = removeExpired(removedAt);
    const auto key = fingerprint(item);
    if (!key) {
        dropped.push_back(item);
        return dropped;
    }
    if (auto existing = entries.find(*key); existing != entries.end()) {
        dropped.push_back(std::move(existing->second.pimItem));
        entries.erase(existing);
    }
    entries.emplace(*key, Entry{item, removedAt});
    // The new entry is already counted and can itself be the oldest: with a capacity of 0 it is
    // parked, found to be the only entry and returned at once.
    if (static_cast<std::int64_t>(entries.size()) > capacityLimit) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.removedAt < oldest->second.removedAt) oldest = it;
        dropped.push_back(std::move(oldest->second.pimItem));
        entries.erase(oldest);
    }
    return dropped;
}

std::optional<PimItem> RemovedDocumentCache::take(const PimItem& item, WallTime now) {
    const auto key = fingerprint(item);
    if (!key) return std::nullopt;
    // The modification time may differ by one microsecond: the stored and the
    // newly read timestamps can round to neighbouring values.
    for (const std::int64_t offset : {0, -1, 1}) {
        Fingerprint probe{key->creation, key->modification + offset, key->pathExtension};
        auto it = entries.find(probe);
        // An expired match is passed over but stays in the map, so that removeExpired() can still
        // hand it back for deletion.
        if (it == entries.end() || ageSeconds(it->second, now) > lifetimeSeconds) continue;
        PimItem parked = std::move(it->second.pimItem);
        entries.erase(it);
        return parked;
    }
    return std::nullopt;
}

} // namespace trovix::indexing
