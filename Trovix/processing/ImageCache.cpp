// Cost-bounded picture caches — see ImageCache.hpp.
#include "Trovix/processing/ImageCache.hpp"

namespace trovix::processing {

std::size_t ImageMemoryCache::memoryCost(const Bitmap& image) {
    if (image.empty()) return 0;
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

std::shared_ptr<const Bitmap> ImageMemoryCache::object(const std::string& key) {
    std::lock_guard lock(mutex);
    auto found = index.find(key);
    if (found == index.end()) return nullptr;
    entries.splice(entries.begin(), entries, found->second);
    return found->second->image;
}

void ImageMemoryCache::setObject(const std::string& key, std::shared_ptr<const Bitmap> image, std::size_t cost) {
    std::lock_guard lock(mutex);
    if (auto found = index.find(key); found != index.end()) {
        totalCost -= found->second->cost;
        entries.erase(found->second);
        index.erase(found);
    }
    if (!image || cost > limit) return;
    entries.push_front({key, std::move(image), cost});
    index[key] = entries.begin();
    totalCost += cost;
    while (totalCost > limit && !entries.empty()) {
        totalCost -= entries.back().cost;
        index.erase(entries.back().key);
        entries.pop_back();
    }
}

void ImageMemoryCache::removeAllObjects() {
    std::lock_guard lock(mutex);
    entries.clear();
    index.clear();
    totalCost = 0;
}

ImageCache& ImageCache::shared() {
    static auto* instance = new ImageCache(); // lives for the rest of the process
    return *instance;
}

} // namespace trovix::processing
