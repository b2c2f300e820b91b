#pragma once
// Documents that vanished from a folder, parked for a while so that a moved or
// renamed file is recognised at its new path and not processed again.
//
// A fully indexed document that disappears is inserted here instead of having
// its index data deleted; a new file whose creation time, modification time
// (to the microsecond, with 1 µs of slack) and extension match a parked
// document claims it with take(), and the owner re-attaches the parked text
// and OCR rectangles. Whatever leaves the cache unclaimed (expired, replaced,
// evicted, or never parkable) is handed back to the owner for deletion.
//
// Invariants: (1) at most `capacity` entries; (2) one entry per fingerprint;
// (3) an entry older than `lifetime` seconds is never handed out by take();
// (4) every document given to insert() comes back exactly once, from take(),
// insert() or removeExpired(), unless the cache is discarded.
//
// A plain value without locking: it lives inside the folder's data manager and
// is touched only under that manager's lock.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace trovix::indexing {

class RemovedDocumentCache {
public:
    struct Fingerprint {
        std::int64_t creation = 0;     ///< fileCreatedDate in microseconds since 1970
        std::int64_t modification = 0; ///< fileModifiedDate in microseconds since 1970
        std::string pathExtension;     ///< lower-cased extension of urlString

        friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
    };

    struct Entry {
        PimItem pimItem;
        WallTime removedAt;
    };

    struct FingerprintHash {
        std::size_t operator()(const Fingerprint& f) const;
    };

    /// How long a removed document may be claimed, and the most entries kept.
    explicit RemovedDocumentCache(double lifetime = 600.0, std::int64_t capacity = 10000);

    /// The item's fingerprint; nullopt when either timestamp lies on a whole
    /// second (file systems that keep only seconds would make every file of
    /// that second look alike).
    static std::optional<Fingerprint> fingerprint(const PimItem& item);

    /// Parks `item`. Returns the documents whose index data must be deleted
    /// now: the expired entries, an entry with the same fingerprint (replaced),
    /// the earliest removed entry when the capacity is exceeded, or `item`
    /// itself when it has no fingerprint.
    std::vector<PimItem> insert(const PimItem& item, WallTime removedAt);

    /// The parked document that `item` (a newly found file) matches, removed
    /// from the cache; nullopt when none matches or the match is too old.
    std::optional<PimItem> take(const PimItem& item, WallTime now);

    /// Removes and returns every document removed more than `lifetime` seconds
    /// before `now`.
    std::vector<PimItem> removeExpired(WallTime now);

    double lifetime() const { return lifetimeSeconds; }
    std::int64_t capacity() const { return capacityLimit; }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

private:
    double ageSeconds(const Entry& entry, WallTime now) const;

    double lifetimeSeconds;
    std::int64_t capacityLimit;
    std::unordered_map<Fingerprint, Entry, FingerprintHash> entries;
};

} // namespace trovix::indexing
