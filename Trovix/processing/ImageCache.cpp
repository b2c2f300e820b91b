// Cost-bounded picture caches — see ImageCache.hpp.
#include "Trovix/processing/ImageCache.hpp"

namespace trovix::processing {

// Keeps decoded pictures in a list ordered by last use, with a hash index whose iterators point
// into that list, so finding, refreshing and evicting need no scan. List, index and heldCost
// change together under one mutex. setObject trusts the cost its caller passes and doesn't compare
// it with memoryCost.
std::size_t ImageMemoryCache::memoryCost(const Bitmap& image) {
    if (image.empty()) return 0;
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

std::shared_ptr<const Bitmap> ImageMemoryCache::object(const std::string& key) {
    std::lock_guard lock(mutex);
    auto found = index.find(key);
    if (found == index.end()) return nullptr;
    // Moving the node to the front keeps its iterator valid, so the index needs no update.
    entries.splice(entries.begin(), entries, found->second);
    return found->second->image;
}

// The caller holds the mutex, which isn't recursive.
void ImageMemoryCache::removeLocked(const std::string& key) {
    if (auto found = index.find(key); found != index.end()) {
        heldCost -= found->second->cost;
        entries.erase(found->second);
        index.erase(found);
    }
}

void ImageMemoryCache::setObject(const std::string& key, std::shared_ptr<const Bitmap> image, std::size_t cost) {
    std::lock_guard lock(mutex);
    // Done before the checks below, so a null or too costly picture still clears what the key
    // held.
    removeLocked(key);
    if (!image || cost > limit) return;
    entries.push_front({key, std::move(image), cost});
    index[key] = entries.begin();
    heldCost += cost;
    // With limit 100 and 90 held, adding 30 makes 120, and entries leave from the back until at
    // most 100 remain. The new one fits alone, so it stays.
    while (heldCost > limit && !entries.empty()) {
        heldCost -= entries.back().cost;
        index.erase(entries.back().key);
        entries.pop_back();
    }
}

void ImageMemoryCache::removeObject(const std::string& key) {
    std::lock_guard lock(mutex);
    removeLocked(key);
}

void ImageMemoryCache::removeAllObjects() {
    std::lock_guard lock(mutex);
    entries.clear();
    index.clear();
    heldCost = 0;
}

std::size_t ImageMemoryCache::totalCost() const {
    std::lock_guard lock(mutex);
    return heldCost;
}

ImageCache& ImageCache::shared() {
    static auto* instance = new ImageCache(); // lives for the rest of the process
    return *instance;
}

std::string ImageCache::key(const std::string& urlString, long long pageIndex) {
    return urlString + "_" + std::to_string(pageIndex);
}

std::string ImageCache::lowResolutionKey(const std::string& urlString, long long pageIndex) {
    return key(urlString, pageIndex) + "#low";
}

void ImageCache::removeImages(const std::string& urlString, long long pageCount) {
    // A count of 0 or less still clears page 0.
    const long long pages = pageCount < 2 ? 1 : pageCount;
    for (long long page = 0; page < pages; ++page) {
        const auto k = key(urlString, page);
        detailCache.removeObject(k);
        detailCache.removeObject(lowResolutionKey(urlString, page));
        thumbCache.removeObject(k);
    }
}

} // namespace trovix::processing
