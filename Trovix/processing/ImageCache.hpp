#pragma once
// ImageCache — the process-wide memory caches of decoded pictures:
// `detailCache` (page images, 200 MiB) and `thumbCache` (thumbnails, 100 MiB).
// Each is keyed by text and bounded by the total cost of its entries (a
// picture costs width × height × 4); the least recently used entries leave
// first. Keys of a document's pages: its urlString + "_" + the page from 0,
// and + "#low" for a page drawn at the low resolution.
//   (1) The total cost never exceeds the limit; a picture costing more than
//       the limit is not kept at all.
// Thread-safe: every method locks the cache's mutex.

#include "Trovix/processing/Bitmap.hpp"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace trovix::processing {

class ImageMemoryCache {
public:
    explicit ImageMemoryCache(std::size_t totalCostLimit) : limit(totalCostLimit) {}

    std::shared_ptr<const Bitmap> object(const std::string& key);
    void setObject(const std::string& key, std::shared_ptr<const Bitmap> image, std::size_t cost);
    void removeObject(const std::string& key);
    void removeAllObjects();

    std::size_t totalCostLimit() const { return limit; }
    /// The summed cost of the pictures held now.
    std::size_t totalCost() const;

    /// Cost of one picture: width × height × 4 (0 for an empty one).
    static std::size_t memoryCost(const Bitmap& image);

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const Bitmap> image;
        std::size_t cost;
    };
    const std::size_t limit;
    void removeLocked(const std::string& key);

    mutable std::mutex mutex;
    std::list<Entry> entries;                                          // guarded by mutex; most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index; // guarded by mutex
    std::size_t heldCost = 0;                                          // guarded by mutex
};

class ImageCache {
public:
    static constexpr std::size_t detailCacheLimit = 209715200;
    static constexpr std::size_t thumbCacheLimit = 104857600;

    static ImageCache& shared();
    /// Caches of their own (tests, benchmarks); the shared one has the default limits.
    explicit ImageCache(std::size_t detailLimit = detailCacheLimit, std::size_t thumbLimit = thumbCacheLimit)
        : detailCache(detailLimit), thumbCache(thumbLimit) {}

    /// The key of page `pageIndex` of the document `urlString`.
    static std::string key(const std::string& urlString, long long pageIndex);
    /// The key of that page drawn at the low resolution.
    static std::string lowResolutionKey(const std::string& urlString, long long pageIndex);
    /// Drops the page images (of both resolutions) and thumbnails of pages 0
    /// to pageCount - 1 of a document from both caches (page 0 alone when
    /// pageCount is below 2).
    void removeImages(const std::string& urlString, long long pageCount);

    ImageMemoryCache detailCache;
    ImageMemoryCache thumbCache;
};

} // namespace trovix::processing
