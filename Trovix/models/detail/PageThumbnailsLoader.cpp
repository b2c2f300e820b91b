// Page-strip thumbnails one page at a time — see PageThumbnailsLoader.hpp.
#include "Trovix/models/detail/PageThumbnailsLoader.hpp"

#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PageThumbnail.hpp"

#include <algorithm>
#include <variant>

namespace trovix::models::detail {

// Loads page thumbnails on one worker thread, requested pages before those of a pass through the
// whole document. show() and want() change the shared fields under the mutex and wake loop(),
// which copies its next job, releases the mutex, then loads and delivers the page. Each show()
// raises the generation, which tells the loop that its current page belongs to an earlier call.
PageThumbnailsLoader::PageThumbnailsLoader(processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                                           processing::PagePictureDiskCache& diskCache,
                                           processing::OpenDocumentFile openFile)
    : cache(imageCache), renderer(renderer), diskCache(diskCache),
      openFile(processing::orThroughRootFolder(std::move(openFile))) {}

PageThumbnailsLoader::~PageThumbnailsLoader() {
    if (!thread.joinable()) return;
    // The stop request wakes the wait in loop() and makes cancelled() true for a page in progress.
    thread.request_stop();
    thread.join();
}

void PageThumbnailsLoader::show(std::optional<PimItem> shown, std::size_t bytes, Handed action) {
    std::lock_guard lock(mutex);
    ++generation;
    item = shown && shown->totalPageCount() >= 2 ? std::move(shown) : std::nullopt;
    handed = std::move(action);
    asked.clear();
    inHand.reset();
    nextPassPage = 0;
    passBytes = bytes;
    passBytesHanded = 0;
    if (item && !thread.joinable()) thread = std::jthread([this](std::stop_token stop) { loop(stop); });
    wake.notify_all();
}

void PageThumbnailsLoader::want(std::int64_t page) {
    std::lock_guard lock(mutex);
    // inHand holds requested pages only. A page the pass is loading can still be queued, since the
    // pass may not hand it over.
    if (!item || page < 0 || page >= item->totalPageCount() || inHand == page) return;
    // A repeated request moves to the back: 3, 7, 5 and then want(3) gives 7, 5, 3, and loop()
    // takes 3 next.
    std::erase(asked, page);
    asked.push_back(page);
    if (asked.size() > askedPages) asked.pop_front();
    wake.notify_all();
}

void PageThumbnailsLoader::waitUntilIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return !busy && !hasWork(); });
}

bool PageThumbnailsLoader::hasWork() const {
    return item && (!asked.empty() || nextPassPage < item->totalPageCount());
}

void PageThumbnailsLoader::loop(std::stop_token stop) {
    for (;;) {
        std::optional<PimItem> document;
        Handed action;
        std::int64_t page = 0;
        bool wasAsked = false;
        std::uint64_t mine = 0;
        {
            std::unique_lock lock(mutex);
            busy = false;
            inHand.reset();
            idle.notify_all();
            wake.wait(lock, stop, [this] { return hasWork(); });
            if (stop.stop_requested()) return;
            wasAsked = !asked.empty();
            if (wasAsked) {
                page = asked.back();
                asked.pop_back();
                inHand = page;
            } else {
                // Advanced before loading, so the pass does not try a page again that yielded no
                // image.
                page = nextPassPage++;
            }
            document = item;
            action = handed;
            mine = generation;
            busy = true;
        }
        const auto cancelled = [&] { return stop.stop_requested() || generation != mine; };
        const auto key = processing::ImageCache::key(document->urlString(), page);
        auto image = cache.thumbCache.object(key);
        if (!image) {
            // A page that is drawn is drawn from the file opened for it.
            const auto opening = openFile(*document);
            const auto* file = std::get_if<processing::DocumentFile>(&opening);
            image = processing::pageThumbnail(document->rootFolderUrl(), document->url(),
                                              file ? file->readable() : std::filesystem::path(), page,
                                              document->totalPageCount(), renderer, diskCache, cancelled);
            if (!image) continue;
            cache.thumbCache.setObject(key, image, processing::ImageMemoryCache::memoryCost(*image));
        }
        if (!wasAsked) {
            std::lock_guard lock(mutex);
            const auto cost = processing::ImageMemoryCache::memoryCost(*image);
            // The generation is compared under the mutex so that an outdated page is not charged
            // to the sum a new show() has reset. With passBytes at 1,000,000 and 240,000 bytes a
            // page, four pages are handed over and the fifth stays in the cache only.
            if (generation != mine || passBytesHanded + cost > passBytes) continue;
            passBytesHanded += cost;
        }
        // A show() may come between the check and the call; action was copied together with the
        // page, so a late page still goes to its own document's callback.
        if (action && !cancelled()) action(page, std::move(image), wasAsked);
    }
}

} // namespace trovix::models::detail
