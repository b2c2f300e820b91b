// Page pictures of the detail pane — see DetailsImageLoaderAsync.hpp.
#include "Trovix/models/detail/DetailsImageLoaderAsync.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "UlaTools/NavTiming.hpp"

#include <chrono>
#include <limits>
#include <variant>

#include <fcntl.h>

namespace trovix::models::detail {
namespace {

// How often a load waiting for another one's page looks at its own stop.
constexpr std::chrono::milliseconds stopCheckInterval{50};

// A null picture or one of zero width gives 0.0, so nothing is divided by zero. A picture 800 wide
// and 1200 high gives 1.5.
double heightRatioOf(const DetailImage& image) {
    return image && image->width > 0 ? static_cast<double>(image->height) / image->width : 0.0;
}

} // namespace

std::optional<processing::Bitmap> renderPdfPagePreview(processing::PdfPagePreview& renderer, const PimItem& item,
                                                       int file, std::int64_t pageIndex,
                                                       const std::function<bool()>& cancelled, bool lowRes) {
    // A negative descriptor means no file was opened for the page. The upper bound is checked here
    // because the page number is narrowed to int for the renderer below.
    if (file < 0 || pageIndex < 0 || pageIndex > std::numeric_limits<int>::max()) return std::nullopt;
    // Text pages are laid out and drawn on the calling thread. `cancelled` is not passed on, so a
    // stop takes effect only after such a page is done.
    if (indexing::isTextFile(item.url()))
        return processing::PimItemsProcessingText::drawPage(item.url(), file, pageIndex, lowRes);
    return renderer.render(platform::descriptorPath(file), static_cast<int>(pageIndex), cancelled, lowRes);
}

DetailsImageLoaderAsync::DetailsImageLoaderAsync(processing::ImageCache& imageCache,
                                                 processing::PdfPagePreview& renderer,
                                                 processing::PagePictureDiskCache& diskCache,
                                                 processing::OpenDocumentFile openFile)
    : cache(imageCache), renderer(renderer), diskCache(diskCache),
      openFile(processing::orThroughRootFolder(std::move(openFile))) {}

DetailsImageLoaderAsync::DetailsImageLoaderAsync(processing::ImageCache& imageCache,
                                                 processing::PdfPagePreview& renderer,
                                                 processing::OpenDocumentFile openFile)
    : DetailsImageLoaderAsync(imageCache, renderer, processing::PagePictureDiskCache::shared(), std::move(openFile)) {}

// The ahead thread exists only after the first renderAhead(), hence the joinable() check. Its stop
// request also ends the wait in aheadLoop(), so the join does not hang on an empty queue.
DetailsImageLoaderAsync::~DetailsImageLoaderAsync() {
    currentTask.cancel();
    if (aheadTask.joinable()) {
        aheadTask.request_stop();
        aheadTask.join();
    }
}

void DetailsImageLoaderAsync::load(PimItem item, std::int64_t pageIndex, ResultAction resultAction) {
    currentTask.start([this, item = std::move(item), pageIndex,
                       resultAction = std::move(resultAction)](std::stop_token stop) {
        if (stop.stop_requested()) return;
        ula::navTiming("ImageLoader.performLoadFor Task started");
        const auto image = pageImage(item, pageIndex, stop);
        // Two kinds of empty are kept apart here: no value means the load was stopped and nobody
        // is called back, while a null picture means no source had one and is reported with the
        // ratio 0.0.
        if (!image || stop.stop_requested()) return;
        if (!*image) ula::navTiming("ImageLoader: no image found");
        if (resultAction) resultAction(*image, heightRatioOf(*image));
    });
}

void DetailsImageLoaderAsync::cancel() {
    currentTask.cancel();
}

void DetailsImageLoaderAsync::renderAhead(PimItem item, std::vector<std::int64_t> pages) {
    std::lock_guard lock(mutex);
    wanted.clear();
    for (auto page : pages) wanted.emplace_back(item, page);
    // The thread is started on first use and under the mutex, so two callers at once can't both
    // start one.
    if (!aheadTask.joinable()) aheadTask = std::jthread([this](std::stop_token stop) { aheadLoop(stop); });
    wake.notify_all();
}

void DetailsImageLoaderAsync::waitUntilIdle() {
    currentTask.waitUntilIdle();
    std::unique_lock lock(mutex);
    // An empty queue alone is not enough: the last page leaves `wanted` before it is loaded, and
    // only aheadBusy tells that it is still in work.
    idle.wait(lock, [this] { return wanted.empty() && !aheadBusy; });
}

void DetailsImageLoaderAsync::aheadLoop(std::stop_token stop) {
    for (;;) {
        std::optional<std::pair<PimItem, std::int64_t>> next;
        {
            std::unique_lock lock(mutex);
            // The finished page is reported at the top of the next round. Taking a page and
            // setting aheadBusy happen under one lock, so waitUntilIdle() can't see an empty queue
            // and an idle thread while a page is in hand.
            aheadBusy = false;
            idle.notify_all();
            wake.wait(lock, stop, [this] { return !wanted.empty(); });
            if (stop.stop_requested()) return;
            next.emplace(std::move(wanted.front()));
            wanted.pop_front();
            aheadBusy = true;
        }
        const auto& [item, page] = *next;
        // The cache is asked again because a load may have brought the page since it was
        // requested. With waitForOthers false, a page another load is working on is skipped. The
        // resolution is read for each page, so a switch applies from the next one on.
        if (!cachedPage(item, page)) obtain(item, page, stop, false, lowRes.load());
    }
}

DetailImage DetailsImageLoaderAsync::cachedPage(const PimItem& item, std::int64_t pageIndex) const {
    using processing::ImageCache;
    // A full-size picture is good enough for both resolutions, so it is looked up first. A low one
    // counts only while the low resolution is on; otherwise the page has to be drawn anew.
    if (auto full = cache.detailCache.object(ImageCache::key(item.urlString(), pageIndex))) return full;
    return lowRes.load() ? cache.detailCache.object(ImageCache::lowResolutionKey(item.urlString(), pageIndex))
                         : nullptr;
}

std::optional<DetailImage> DetailsImageLoaderAsync::pageImage(const PimItem& item, std::int64_t pageIndex,
                                                              std::stop_token stop) {
    if (auto cached = cachedPage(item, pageIndex)) {
        ula::navTiming("ImageLoader: in-memory cache hit");
        return cached;
    }
    return obtain(item, pageIndex, stop, true, lowRes.load());
}

// The first caller for a key enters a future in `inflight` and does the work; later callers find
// that future and either wait for it or give up at once.
std::optional<DetailImage> DetailsImageLoaderAsync::obtain(const PimItem& item, std::int64_t pageIndex,
                                                           std::stop_token stop, bool waitForOthers, bool low) {
    // Loads of the two resolutions don't wait for each other.
    const auto key = low ? processing::ImageCache::lowResolutionKey(item.urlString(), pageIndex)
                         : processing::ImageCache::key(item.urlString(), pageIndex);
    for (;;) {
        std::shared_future<Outcome> running;
        std::promise<Outcome> mine;
        {
            std::lock_guard lock(mutex);
            // Looking up and entering the key under one lock makes sure that one caller at a time
            // owns the load of a key.
            if (auto found = inflight.find(key); found != inflight.end())
                running = found->second;
            else
                inflight.emplace(key, mine.get_future().share());
        }
        if (!running.valid()) {
            auto produced = fromSources(item, pageIndex, stop, low);
            {
                std::lock_guard lock(mutex);
                // The entry goes before the result is published. A waiter woken by an empty
                // outcome loops back and must find the key free, so that it can take over the load
                // instead of meeting the same finished future again.
                inflight.erase(key);
            }
            mine.set_value(produced);
            return produced;
        }
        if (!waitForOthers) return std::nullopt;
        // Waiting in slices of 50 ms lets a stopped load leave early, though the load it waits for
        // goes on.
        while (running.wait_for(stopCheckInterval) != std::future_status::ready)
            if (stop.stop_requested()) return std::nullopt;
        // A null picture is an outcome too and ends the wait; only an outcome without a value,
        // from a stopped load, leads to another round.
        if (auto outcome = running.get()) return outcome;
        if (stop.stop_requested()) return std::nullopt;
        // The other load was stopped before it had the page: load it here.
    }
}

std::optional<DetailImage> DetailsImageLoaderAsync::fromSources(const PimItem& item, std::int64_t pageIndex,
                                                                std::stop_token stop, bool low) {
    const auto key = processing::ImageCache::key(item.urlString(), pageIndex);
    // Stores the picture under the given key, charged with its memory cost, and returns the same
    // shared picture. No stop is checked, so finished work stays usable for a later load.
    const auto keep = [&](processing::Bitmap bitmap, const std::string& under) {
        auto image = std::make_shared<const processing::Bitmap>(std::move(bitmap));
        cache.detailCache.setObject(under, image, processing::ImageMemoryCache::memoryCost(*image));
        return image;
    };
    const auto url = item.url();

    ula::navTiming("ImageLoader: checking disk cache");
    if (auto stored = processing::SavePimImagesHelper(item.rootFolderUrl()).pageImage(url, pageIndex)) {
        ula::navTiming("ImageLoader: disk cache hit");
        // Kept under the full-size key even when a low picture was asked for, so cachedPage()
        // finds it in both modes.
        return keep(std::move(*stored), key);
    }
    if (stop.stop_requested()) return std::nullopt;

    // What the page is drawn from, opened once for this load: the document's
    // own file through its folder, or the converted PDF of a document the
    // conversion service converts (a file of our own).
    platform::UniqueFd drawn;
    if (indexing::isCloudFile(url)) {
        drawn = platform::UniqueFd(::open(indexing::cloudWorkDirectory(item).c_str(), O_RDONLY | O_CLOEXEC));
    } else if (auto opening = openFile(item); auto* opened = std::get_if<processing::DocumentFile>(&opening)) {
        drawn = std::move(opened->file);
    }

    // An image file that can't be decoded does not end the search: it falls through to the drawn
    // pages below.
    if (indexing::isImageFile(url) && drawn) {
        if (auto picture = processing::PimItemsProcessingImage::loadCGImage(drawn.get()).bitmap) {
            ula::navTiming("ImageLoader: NSImage loaded");
            return keep(std::move(*picture), key);
        }
        if (stop.stop_requested()) return std::nullopt;
    }

    const auto drawnKey = low ? processing::ImageCache::lowResolutionKey(item.urlString(), pageIndex) : key;
    // The key is made from the open descriptor, so it describes the very file that will be drawn.
    // Without a key the page is neither looked up on disk nor stored there.
    const auto diskKey =
        drawn ? processing::PagePictureDiskCache::fileKey(drawnKey, platform::descriptorPath(drawn.get()))
              : std::nullopt;
    if (diskKey)
        if (auto made = diskCache.picture(*diskKey)) {
            ula::navTiming("ImageLoader: drawn page cache hit");
            return keep(std::move(*made), drawnKey);
        }
    if (stop.stop_requested()) return std::nullopt;

    ula::navTiming("ImageLoader: starting PDF render");
    if (auto page = renderPdfPagePreview(
            renderer, item, drawn.get(), pageIndex, [&stop] { return stop.stop_requested(); }, low)) {
        ula::navTiming("ImageLoader: PDF render complete");
        auto image = keep(std::move(*page), drawnKey);
        if (diskKey) diskCache.storeLater(*diskKey, image);
        return image;
    }
    // The renderer returns nothing both for a stop and for a missing page. Only the second may
    // become a null picture, since waiters take that as final. It is not cached, so a later load
    // tries again.
    if (stop.stop_requested()) return std::nullopt;
    return DetailImage{};
}

} // namespace trovix::models::detail
