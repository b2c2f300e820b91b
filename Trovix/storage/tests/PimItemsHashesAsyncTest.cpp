/*
 * Exercises an item store addressed by shard number and combined hash together, where a lookup has
 * to match both. The ways of writing differ in whether an item already stored survives, and the
 * tests tell the survivor by its processing state. Lookup by path is given no shard, so it has to
 * find the text wherever the item lies.
 */
#include "Trovix/storage/PimItemsHashesAsync.hpp"

#include "ItemFixtures.hpp"

#include <gtest/gtest.h>

namespace trovix::storage {
namespace {

using testing::fileItem;
using State = PimItemProcessingStates;

// updateItem only fills an empty place: the second call finds hash 41 in shard 1 and leaves
// readyForProcessing there. insert overwrites the same place with complete.
TEST(PimItemsHashesAsync, UpdateKeepsTheStoredItemInsertReplacesIt) {
    PimItemsHashesAsync items;
    items.updateItem(fileItem("/r/a.pdf", 41, State::readyForProcessing), 41, 1);
    items.updateItem(fileItem("/r/a.pdf", 41, State::complete), 41, 1);
    EXPECT_EQ(items.pimItem(41, 1)->processingState(), State::readyForProcessing);

    items.insert(fileItem("/r/a.pdf", 41, State::complete), 41, 1);
    EXPECT_EQ(items.pimItem(41, 1)->processingState(), State::complete);
    EXPECT_FALSE(items.pimItem(41, 2));  // other shard
    EXPECT_FALSE(items.pimItem(61, 1));  // other hash
}

TEST(PimItemsHashesAsync, MergeKeepsStoredItemsAndAddsNewOnes) {
    PimItemsHashesAsync items;
    items.insert(fileItem("/r/a.pdf", 3, State::complete), 3, 3);
    // Hash 3 is already stored in shard 3, so its error copy is dropped, while 23 is new there and
    // comes in.
    PimItemsHashesAsync::ItemsByHash loaded;
    loaded.insert_or_assign(3, fileItem("/r/a.pdf", 3, State::error));
    loaded.insert_or_assign(23, fileItem("/r/b.pdf", 23, State::error));
    items.merge(loaded, 3);
    EXPECT_EQ(items.pimItem(3, 3)->processingState(), State::complete);
    EXPECT_EQ(items.pimItem(23, 3)->processingState(), State::error);
}

TEST(PimItemsHashesAsync, BatchLookupAndRemovalTolerateUnknownShardsAndHashes) {
    PimItemsHashesAsync items;
    EXPECT_TRUE(items.pimItems(9, {9, 29}).empty());
    items.remove({9}, 9);  // shard never written

    items.insert(fileItem("/r/a.pdf", 9, State::complete), 9, 9);
    items.insert(fileItem("/r/b.pdf", 29, State::complete), 29, 9);
    EXPECT_TRUE(items.pimItems(9, {}).empty());
    // The result is keyed by hash, so asking for 9 twice gives one entry and the unknown 49 gives
    // none.
    const auto found = items.pimItems(9, {9, 9, 49});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at(9).urlString(), "/r/a.pdf");

    items.remove({9, 49}, 9);
    EXPECT_FALSE(items.pimItem(9, 9));
    EXPECT_TRUE(items.pimItem(29, 9));
}

TEST(PimItemsHashesAsync, LookupByUrlComparesTheWholeTextInEveryShard) {
    PimItemsHashesAsync items;
    EXPECT_FALSE(items.pimItem(std::string_view("/r/a.pdf")));
    // Sixty consecutive hashes fill all 20 shards three times over; 137 lies in shard 137 % 20 =
    // 17.
    for (std::uint32_t hash = 100; hash < 160; ++hash)
        items.insert(fileItem("/r/doc" + std::to_string(hash) + ".pdf", hash), hash, hash % 20);
    const auto found = items.pimItem(std::string_view("/r/doc137.pdf"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->combinedHash(), 137u);
    EXPECT_FALSE(items.pimItem(std::string_view("/r/DOC137.pdf")));  // exact text, no case folding
    EXPECT_FALSE(items.pimItem(std::string_view("/r/doc137.pd")));
}

} // namespace
} // namespace trovix::storage
