// Batched thumbnail loading for the page strip — see DetailsThumbsImageLoaderAsync.hpp.
#include "Trovix/processing/DetailsThumbsImageLoaderAsync.hpp"

#include "Trovix/processing/DocumentFile.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PageThumbnail.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"

#include <algorithm>
#include <variant>

namespace trovix::processing {
namespace {

// Loads the thumbnails of `pages` that can be had; stops early when asked.
std::vector<ThumbImage> loadThumbnailList(const std::stop_token& stop, const PimItem& item,
                                          const std::vector<long long>& pages, PdfPagePreview& renderer,
                                          PagePictureDiskCache& diskCache) {
    std::vector<ThumbImage> loaded;
    const auto documentUrl = item.url();
    auto& cache = ImageCache::shared().thumbCache;
    const auto cancelled = [&stop] { return stop.stop_requested(); };
    for (long long page : pages) {
        // Pages loaded before the stop are still returned; the caller decides whether to deliver
        // them.
        if (stop.stop_requested()) break;
        const auto key = ImageCache::key(item.urlString(), page);
        auto image = cache.object(key);
        if (!image) {
            // A page that is drawn is drawn from the file opened for it through its folder.
            const auto opening = openDocumentFile(item);
            // When the file can't be opened this is null and an empty path is passed on, so
            // pageThumbnail() is still asked. It points into `opening`, which must live through
            // that call.
            const auto* file = std::get_if<DocumentFile>(&opening);
            image = pageThumbnail(item.rootFolderUrl(), documentUrl, file ? file->readable() : std::filesystem::path(),
                                  page, renderer, diskCache, cancelled);
            // A page without a picture is left out and not cached, so a later load tries it again.
            if (!image) continue;
            cache.setObject(key, image, ImageMemoryCache::memoryCost(*image));
        }
        loaded.push_back({page, std::move(image)});
    }
    return loaded;
}

// The upper bound is excluded: range(0, 3) gives 0, 1, 2, and the list is empty when `lower` is
// not below `upper`.
std::vector<long long> range(long long lower, long long upper) {
    std::vector<long long> pages;
    for (long long i = lower; i < upper; ++i) pages.push_back(i);
    return pages;
}

} // namespace

DetailsThumbsImageLoaderAsync::DetailsThumbsImageLoaderAsync(PdfPagePreview& renderer, PagePictureDiskCache& diskCache)
    : renderer(renderer), diskCache(diskCache) {}

DetailsThumbsImageLoaderAsync::DetailsThumbsImageLoaderAsync()
    : DetailsThumbsImageLoaderAsync(PdfPagePreview::shared(), PagePictureDiskCache::shared()) {}

DetailsThumbsImageLoaderAsync::~DetailsThumbsImageLoaderAsync() {
    std::lock_guard lock(mutex);
    if (currentTask.joinable()) {
        // Only asks for the stop; the join is done by the jthread's own destructor, after this
        // body has ended and released the lock.
        currentTask.request_stop();
        // The last owner may let go inside a callback on the loading thread, and a thread can't
        // join itself.
        if (currentTask.get_id() == std::this_thread::get_id()) currentTask.detach();
    }
}

void DetailsThumbsImageLoaderAsync::loadThumbnails(std::optional<PimItem> item, ResultAction action) {
    // Declared outside the locked block, so the old thread is joined when the function returns,
    // with `mutex` free. Joined under the lock, a callback that calls loadThumbnails() would wait
    // for `mutex` while this call waited for the callback.
    std::jthread previous;
    {
        std::lock_guard lock(mutex);
        previous = std::move(currentTask);
        // Copied here because `action` is moved into the new thread below.
        resultAction = action;
        // The latest load is stopped even while waitUntilIdle() holds its thread.
        currentStop.request_stop();
        // Holds no stop state, so without an item the next request_stop() does nothing.
        currentStop = std::stop_source(std::nostopstate);
        if (item) {
            // Captures the renderer and the cache instead of `this`, so a detached thread does not
            // touch the loader. Both must outlive the load.
            currentTask = std::jthread([&renderer = renderer, &diskCache = diskCache, item = std::move(*item),
                                        action = std::move(action)](std::stop_token stop) {
                loadAll(stop, item, action, renderer, diskCache);
            });
            currentStop = currentTask.get_stop_source();
        }
    }
    // A callback that starts a new load runs on the old load's thread: that
    // thread ends by itself once the callback returns.
    if (previous.joinable() && previous.get_id() == std::this_thread::get_id()) previous.detach();
}

void DetailsThumbsImageLoaderAsync::waitUntilIdle() {
    std::jthread task;
    {
        std::lock_guard lock(mutex);
        // Takes the thread out under the lock and joins it outside, so a new load can start
        // meanwhile and stop this one through `currentStop`.
        task = std::move(currentTask);
    }
    if (!task.joinable()) return;
    if (task.get_id() == std::this_thread::get_id())
        task.detach();
    else
        task.join();
}

void DetailsThumbsImageLoaderAsync::loadAll(std::stop_token stop, const PimItem& item, const ResultAction& action,
                                            PdfPagePreview& renderer, PagePictureDiskCache& diskCache) {
    const long long pages = item.totalPageCount();
    // A document with fewer than two pages gets no callback at all.
    if (pages < 2) return;
    auto delivered = loadThumbnailList(stop, item, range(0, std::min(pages, initialBatchSize)), renderer, diskCache);
    if (action) {
        // Checked again after loading, since a stop may have cut the batch short.
        if (stop.stop_requested()) return;
        action(delivered);
    }
    if (pages <= initialBatchSize) return;
    // If the first batch were 10 and a chunk 20, 35 pages would load as 0–9, 10–29 and 30–34.
    for (long long lower = initialBatchSize; lower < pages && !stop.stop_requested(); lower += chunkSize) {
        auto chunk = loadThumbnailList(stop, item, range(lower, std::min(pages, lower + chunkSize)), renderer, diskCache);
        delivered.insert(delivered.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
        std::stable_sort(delivered.begin(), delivered.end(),
                         [](const ThumbImage& a, const ThumbImage& b) { return a.index < b.index; });
        if (action) {
            if (stop.stop_requested()) return;
            // Passes the whole list so far, not just the new chunk, so the receiver can replace
            // what it shows.
            action(delivered);
        }
    }
}

} // namespace trovix::processing
