// The memory caches of page images and thumbnails: the byte limit under any
// sequence of insertions, replacements and removals, and the removal of one
// document's pages from both caches.
#include "Trovix/processing/ImageCache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace trovix::processing {
namespace {

// A bitmap takes four bytes a pixel, so a picture costs width × height × 4.
std::shared_ptr<const Bitmap> picture(int width, int height) {
    return std::make_shared<const Bitmap>(Bitmap::white(width, height));
}

TEST(ImageCacheTest, theTotalCostNeverExceedsTheLimit) {
    // The largest picture drawn below is 90 × 90, or 32400 bytes. Two of those fit into 65536
    // bytes and a third does not, so the cache has to evict often.
    constexpr std::size_t limit = 64 * 1024;
    ImageMemoryCache cache(limit);
    // A fixed seed repeats the same sequence in each run, so the step number in a failure message
    // can be reached again.
    std::mt19937 random(20240101);
    // Just 41 names for 5000 steps make replacing an entry common; about one step in ten removes a
    // name, which may not be held at all.
    std::uniform_int_distribution<int> side(1, 90), key(0, 40), action(0, 9);
    for (int step = 0; step < 5000; ++step) {
        const std::string name = "doc_" + std::to_string(key(random));
        if (action(random) == 0) {
            cache.removeObject(name);
        } else {
            const auto image = picture(side(random), side(random));
            cache.setObject(name, image, ImageMemoryCache::memoryCost(*image));
        }
        ASSERT_LE(cache.totalCost(), limit) << "step " << step;
    }
    // What is held adds up to the total.
    std::size_t held = 0;
    // The loop covers the whole range key can draw, so the sum includes each entry the cache may
    // still hold.
    for (int k = 0; k <= 40; ++k)
        if (auto image = cache.object("doc_" + std::to_string(k))) held += ImageMemoryCache::memoryCost(*image);
    // A replaced, removed or evicted entry whose cost stayed in the total would keep the limit
    // check above green but shows up here.
    EXPECT_EQ(held, cache.totalCost());

    const auto huge = picture(200, 200); // 160000 bytes, more than the whole cache
    cache.setObject("huge", huge, ImageMemoryCache::memoryCost(*huge));
    EXPECT_FALSE(cache.object("huge"));
    EXPECT_LE(cache.totalCost(), limit);
    EXPECT_EQ(ImageMemoryCache::memoryCost(Bitmap{}), 0u);
}

TEST(ImageCacheTest, removeImagesDropsTheDocumentsPagesFromBothCaches) {
    // A page count of 0 still drops page 0, just as a count of 1 does. A count of 3 drops pages 0
    // to 2 and leaves 3 and 4.
    const struct {
        long long pageCount;
        std::vector<long long> removed;
    } cases[] = {{0, {0}}, {1, {0}}, {3, {0, 1, 2}}};
    for (const auto& c : cases) {
        ImageCache cache;
        for (auto* store : {&cache.detailCache, &cache.thumbCache})
            for (long long page = 0; page < 5; ++page) {
                // 2 × 2 pixels at four bytes each cost 16.
                store->setObject(ImageCache::key("/a/b.pdf", page), picture(2, 2), 16);
                // A neighbour in the same folder with the same page numbers, which the removal
                // must not touch.
                store->setObject(ImageCache::key("/a/other.pdf", page), picture(2, 2), 16);
            }
        cache.removeImages("/a/b.pdf", c.pageCount);
        for (auto* store : {&cache.detailCache, &cache.thumbCache})
            for (long long page = 0; page < 5; ++page) {
                const bool removed = std::find(c.removed.begin(), c.removed.end(), page) != c.removed.end();
                // The key is spelled out here instead of taken from key(), which pins its form:
                // path, underscore, page number counted from 0.
                EXPECT_EQ(store->object("/a/b.pdf_" + std::to_string(page)) == nullptr, removed)
                    << "count " << c.pageCount << " page " << page;
                EXPECT_TRUE(store->object("/a/other.pdf_" + std::to_string(page)));
            }
    }
}

} // namespace
} // namespace trovix::processing
