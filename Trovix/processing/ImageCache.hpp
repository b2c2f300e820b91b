#pragma once
// ImageCache — the process-wide memory caches of decoded pictures:
// `detailCache` (page images, 200 MiB) and `thumbCache` (thumbnails, 100 MiB).
// Each is keyed by text and bounded by the total cost of its entries (a
// picture costs width × height × 4); the least recently used entries leave
// first. Thread-safe: every method locks the cache's mutex.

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
    void removeAllObjects();

    /// Cost of one picture: width × height × 4 (0 for an empty one).
    static std::size_t memoryCost(const Bitmap& image);

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const Bitmap> image;
        std::size_t cost;
    };
    const std::size_t limit;
    std::mutex mutex;
    std::list<Entry> entries;                                          // guarded by mutex; most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index; // guarded by mutex
    std::size_t totalCost = 0;                                         // guarded by mutex
};

class ImageCache {
public:
    static ImageCache& shared();
    ImageMemoryCache detailCache{209715200};
    ImageMemoryCache thumbCache{104857600};
};

} // namespace trovix::processing
