/*
 * Exercises a cache that parks removed documents, so that a file turning up under another path can
 * be matched with the entry it had before. The tests build items with document(), park them with
 * insert() at an explicit removal time, and then ask take() for a match or check which items
 * insert() and removeExpired() hand back. Times are offsets from t0 instead of clock readings, so
 * lifetime limits can be hit exactly. Items that insert() returns are the ones that are not, or no
 * longer, parked.
 */
#include "Trovix/indexing/RemovedDocumentCache.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace trovix;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using trovix::indexing::RemovedDocumentCache;

namespace {

// Microseconds since 1970 as a wall time.
WallTime atMicroseconds(std::int64_t us) {
    return WallTime(microseconds(us));
}

// Both timestamps carry a fraction of a second on purpose: insert() does not park a document whose
// creation or modification time is a whole second, so rounding either constant would break the
// matching tests.
const std::int64_t created = 1'700'000'000'123'456;
const std::int64_t documentModified = 1'700'000'100'654'321;
const WallTime t0 = atMicroseconds(1'700'100'000'000'000);

// With the default times, two documents that differ only in path share creation and modification
// time. Tests vary one of the times to get separate entries or a near miss.
PimItem document(const std::string& path, std::int64_t createdUs = created,
                 std::int64_t modifiedUs = documentModified) {
    // The name is what follows the last slash, so "/r/old/Report.PDF" gives "Report.PDF".
    return PimItem(stableUuid(path), path, path.substr(path.rfind('/') + 1), 7, 0, 1, atMicroseconds(modifiedUs),
                   atMicroseconds(createdUs), WallTime{}, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, "/r", std::nullopt, std::nullopt);
}

std::vector<std::string> paths(const std::vector<PimItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.urlString());
    return out;
}

} // namespace

TEST(RemovedDocumentCacheTest, MovedFileIsMatchedWithinTheLifetimeAndExtensionCaseIsIgnored) {
    struct Case {
        double ageSeconds;
        bool matched;
    };
    // The limit is inclusive: an entry exactly 600 seconds old still matches, one a millisecond
    // older does not.
    for (const Case c : {Case{599.0, true}, Case{600.0, true}, Case{600.001, false}}) {
        RemovedDocumentCache cache;
        EXPECT_TRUE(cache.insert(document("/r/old/Report.PDF"), t0).empty());
        const auto now = t0 + milliseconds(static_cast<std::int64_t>(c.ageSeconds * 1000));
        const auto match = cache.take(document("/r/new/renamed.pdf"), now);
        EXPECT_EQ(match.has_value(), c.matched) << c.ageSeconds;
        if (match) {
            EXPECT_EQ(match->urlString(), "/r/old/Report.PDF");
            EXPECT_TRUE(cache.empty());
        } else {
            // A too-old entry stays until the next expiry hands it back.
            EXPECT_EQ(cache.size(), 1u);
            EXPECT_EQ(paths(cache.removeExpired(now)), std::vector<std::string>{"/r/old/Report.PDF"});
        }
    }
}

TEST(RemovedDocumentCacheTest, ModificationTimeMayDifferByOneMicrosecondOnly) {
    struct Case {
        std::int64_t createdShift, modifiedShift;
        bool matched;
    };
    // Only the modification time has a tolerance. A creation time that is off by a single
    // microsecond already prevents the match, as the last case shows.
    for (const Case c :
         {Case{0, -1, true}, Case{0, 1, true}, Case{0, 2, false}, Case{0, -2, false}, Case{1, 0, false}}) {
        RemovedDocumentCache cache;
        cache.insert(document("/r/a.pdf"), t0);
        const auto match =
            cache.take(document("/r/b.pdf", created + c.createdShift, documentModified + c.modifiedShift), t0);
        EXPECT_EQ(match.has_value(), c.matched) << c.createdShift << " " << c.modifiedShift;
    }
}

TEST(RemovedDocumentCacheTest, OtherExtensionDoesNotMatch) {
    RemovedDocumentCache cache;
    cache.insert(document("/r/a.pdf"), t0);
    // A failed take() leaves the entry parked, which is why the next call with the right extension
    // still finds it.
    EXPECT_FALSE(cache.take(document("/r/a.png"), t0));
    EXPECT_TRUE(cache.take(document("/r/a.pdf"), t0));
}

TEST(RemovedDocumentCacheTest, WholeSecondTimestampsAreNeverParked) {
    RemovedDocumentCache cache;
    const auto wholeCreation = document("/r/a.pdf", 1'700'000'000'000'000);
    // Here the creation time has a fraction and only the modification time is whole, which shows
    // that one whole-second value is enough to be refused.
    const auto wholeModification = document("/r/b.pdf", created, 1'700'000'100'000'000);
    EXPECT_FALSE(RemovedDocumentCache::fingerprint(wholeCreation));
    // A refused document comes straight back from insert(), so the caller can treat it as finally
    // removed.
    EXPECT_EQ(paths(cache.insert(wholeCreation, t0)), std::vector<std::string>{"/r/a.pdf"});
    EXPECT_EQ(paths(cache.insert(wholeModification, t0)), std::vector<std::string>{"/r/b.pdf"});
    EXPECT_TRUE(cache.empty());
    EXPECT_FALSE(cache.take(wholeCreation, t0));
}

TEST(RemovedDocumentCacheTest, FingerprintRoundsHalfMicrosecondsAwayFromZero) {
    const auto item = [](std::int64_t modifiedNs) {
        return PimItem(stableUuid("/r/x.pdf"), "/r/x.pdf", "x.pdf", 7, 0, 1,
                       WallTime(std::chrono::nanoseconds(modifiedNs)), atMicroseconds(created), WallTime{},
                       PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/r",
                       std::nullopt, std::nullopt);
    };
    // 654'321'500 ns is 654'321.5 µs and rounds up to 654'322; with 499 at the end it stays at
    // 654'321.
    EXPECT_EQ(RemovedDocumentCache::fingerprint(item(1'700'000'100'654'321'500))->modification, documentModified + 1);
    EXPECT_EQ(RemovedDocumentCache::fingerprint(item(1'700'000'100'654'321'499))->modification, documentModified);
    EXPECT_EQ(RemovedDocumentCache::fingerprint(item(1'700'000'100'654'321'000))->pathExtension, "pdf");
}

TEST(RemovedDocumentCacheTest, SameFingerprintReplacesTheParkedDocument) {
    RemovedDocumentCache cache;
    cache.insert(document("/r/first.pdf"), t0);
    // Both documents have the same times and extension, so the second takes the slot and the first
    // is handed back instead of being lost.
    EXPECT_EQ(paths(cache.insert(document("/r/second.pdf"), t0 + seconds(1))),
              std::vector<std::string>{"/r/first.pdf"});
    EXPECT_EQ(cache.take(document("/r/new.pdf"), t0 + seconds(2))->urlString(), "/r/second.pdf");
    // A match removes the entry: a second file with the same fingerprint finds nothing.
    EXPECT_FALSE(cache.take(document("/r/newer.pdf"), t0 + seconds(2)));
}

TEST(RemovedDocumentCacheTest, CapacityEvictsTheEarliestRemoval) {
    RemovedDocumentCache cache(600.0, 3);
    // The entries go in out of time order, so the test tells eviction by removal time from
    // eviction by insertion order: "/r/a.pdf" is inserted second but was removed first.
    cache.insert(document("/r/b.pdf", created + 2), t0 + seconds(2));
    cache.insert(document("/r/a.pdf", created + 1), t0 + seconds(1));
    cache.insert(document("/r/c.pdf", created + 3), t0 + seconds(3));
    EXPECT_EQ(paths(cache.insert(document("/r/d.pdf", created + 4), t0 + seconds(4))),
              std::vector<std::string>{"/r/a.pdf"});
    EXPECT_EQ(cache.size(), 3u);
}

TEST(RemovedDocumentCacheTest, InsertHandsBackExpiredEntriesFirst) {
    RemovedDocumentCache cache;
    cache.insert(document("/r/a.pdf", created + 1), t0);
    cache.insert(document("/r/b.pdf", created + 2), t0 + seconds(300));
    // At 601 seconds the first entry is past its 600 seconds while the second is only 301 seconds
    // old, so one is dropped and the new one joins the survivor.
    const auto dropped = cache.insert(document("/r/c.pdf", created + 3), t0 + seconds(601));
    EXPECT_EQ(paths(dropped), std::vector<std::string>{"/r/a.pdf"});
    EXPECT_EQ(cache.size(), 2u);
}
