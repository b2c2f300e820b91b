/*
 * Takes one set of per-shard hashes through inserts and removals, checking that the total counts a
 * hash once for each shard holding it.
 */
#include "Trovix/storage/BalancedHashes.hpp"

#include <gtest/gtest.h>

namespace trovix::storage {
namespace {

TEST(BalancedHashes, CountsPerShardSetsAndRemovesOnlyWhatIsHeld) {
    BalancedHashes hashes;
    EXPECT_EQ(hashes.totalCount(), 0);
    EXPECT_TRUE(hashes.hashes(4).empty());

    hashes.insert(24, 4);
    hashes.insert(24, 4);  // same shard: once
    hashes.insert(24, 5);  // another shard: counted again
    hashes.insert(BalancedHashes::HashSet{44, 64}, 4);
    // Shard 4 holds 24, 44 and 64, shard 5 holds 24: 3 + 1 = 4.
    EXPECT_EQ(hashes.totalCount(), 4);
    EXPECT_EQ(hashes.hashes(4), (BalancedHashes::HashSet{24, 44, 64}));

    // 999 isn't held, so the total drops by one only.
    hashes.remove({44, 999}, 4);
    hashes.remove({1}, 17);  // never written: nothing happens
    EXPECT_EQ(hashes.hashes(4), (BalancedHashes::HashSet{24, 64}));
    EXPECT_EQ(hashes.totalCount(), 3);
}

} // namespace
} // namespace trovix::storage
