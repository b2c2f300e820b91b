#pragma once
// DetailsImageLoaderAsync — turns (document, page) into the picture the detail
// pane shows. Plain C++; the detail view model owns one.
//
// Sources, in this order; the first that gives a picture wins:
//   1. the memory cache (ImageCache's detailCache, key urlString + "_" + page);
//   2. the page image processing stored for the page (SavePimImagesHelper);
//   3. the file itself when its extension is an image extension: the one
//      picture serves every page number, each under its own key;
//   4. the pages drawn before, kept on disk (PagePictureDiskCache, keyed
//      by the page, its resolution and the size and modification time of
//      the file drawn, so an edited file is drawn anew);
//   5. the page drawn now: a short text's page laid out as processing lays
//      it out and drawn here (processing stores no picture of it); any other
//      document's PDF page drawn in the PDF worker (PdfPagePreview); for
//      documents the conversion service converts (docx, xlsx, ...) the page
//      of their converted PDF (cloud_v2/<combinedHash>.pdf of their folder).
//      A page drawn goes to the disk cache on the cache's thread.
// Every picture found by sources 2 to 5 goes into the memory cache, also
// when the load asking for it was stopped meanwhile. Sources 3 to 5 read the
// document's file opened once for the load through its folder
// (processing/DocumentFile.hpp), never by its path: a file whose path now
// leads out of its folder shows no page (the converted PDF of a document the
// conversion service converts is a file of our own).
//
// Resolution: while lowResolution() is on (the start), PDF pages are drawn at
// the low-resolution size (half as wide, a quarter of the pixels, drawn
// several times faster), enough for a page up to about two and a half times
// its size at zoom 1; such a picture is cached under its own key
// (ImageCache::lowResolutionKey). A picture at full size serves both
// resolutions; the stored page images and image files always are at full
// size.
//
// Render ahead: renderAhead() loads pages into the cache in the background,
// one at a time, a newer request replacing the pages not started yet; the
// page being loaded is finished. A load that needs a page that is being
// loaded ahead (or by another load) waits for it instead of loading it twice;
// when that other load was stopped, it loads the page itself.
//
// Threads: each load() runs on a thread of its own (SearchTasks); a new
// load() or cancel() stops the previous one, which then calls nothing back,
// even when it found its picture, and ends a page the worker is still
// drawing. The callback runs on the load's thread. The ahead loads run on one
// thread of the loader. `mutex` guards the fields marked so and is never held
// while a picture is loaded. Any thread but a load's own.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/DocumentFile.hpp"
#include "Trovix/search/SearchTasks.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trovix::processing {
class ImageCache;
class PagePictureDiskCache;
class PdfPagePreview;
} // namespace trovix::processing

namespace trovix::models::detail {

using DetailImage = std::shared_ptr<const processing::Bitmap>;

/// The page `pageIndex` of `item` drawn now from its open `file` (source 5
/// above: a short text's page, else the PDF page drawn by `renderer`), at the
/// low-resolution size when `lowRes`; nothing when there is none or
/// `cancelled` said so.
std::optional<processing::Bitmap> renderPdfPagePreview(processing::PdfPagePreview& renderer, const PimItem& item,
                                                       int file, std::int64_t pageIndex,
                                                       const std::function<bool()>& cancelled = {},
                                                       bool lowRes = false);

class DetailsImageLoaderAsync {
public:
    /// The picture (none when no source had one) and its height divided by
    /// its width (0.0 without a picture).
    using ResultAction = std::function<void(DetailImage image, double heightRatio)>;

    /// `imageCache`, `renderer` and `diskCache` must outlive the loader.
    /// `openFile` opens a document's file (the folder registry's
    /// openDocumentFile); null: through the item's root folder opened by its
    /// path (processing::openDocumentFile).
    DetailsImageLoaderAsync(processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                            processing::PagePictureDiskCache& diskCache, processing::OpenDocumentFile openFile = {});
    /// With the process-wide disk cache.
    DetailsImageLoaderAsync(processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                            processing::OpenDocumentFile openFile = {});
    /// Stops every load (pages being drawn end) and waits for them.
    ~DetailsImageLoaderAsync();
    DetailsImageLoaderAsync(const DetailsImageLoaderAsync&) = delete;
    DetailsImageLoaderAsync& operator=(const DetailsImageLoaderAsync&) = delete;

    /// Stops the running load and starts loading page `pageIndex` of `item`;
    /// returns at once. `resultAction` runs at most once, not at all when the
    /// load is stopped.
    void load(PimItem item, std::int64_t pageIndex, ResultAction resultAction);
    /// Stops the running load.
    void cancel();
    /// Loads `pages` of `item` into the cache in the background, in order,
    /// skipping pages the cache holds; replaces the pages of an earlier
    /// request that were not started yet. Returns at once.
    void renderAhead(PimItem item, std::vector<std::int64_t> pages);
    /// Waits until no load and no ahead load runs (tests, benchmarks).
    void waitUntilIdle();

    /// The picture of the page from the five sources, blocking; none when no
    /// source has one, nothing when `stop` was requested first.
    std::optional<DetailImage> pageImage(const PimItem& item, std::int64_t pageIndex, std::stop_token stop);
    /// The page's picture in the memory cache good enough for the resolution
    /// now; null when there is none.
    DetailImage cachedPage(const PimItem& item, std::int64_t pageIndex) const;

    /// Whether PDF pages are drawn at the low resolution (see above). Any thread.
    bool lowResolution() const { return lowRes.load(); }
    void setLowResolution(bool low) { lowRes = low; }

    processing::ImageCache& imageCache() const { return cache; }

private:
    // nothing: the load that produced it was stopped.
    using Outcome = std::optional<DetailImage>;
    std::optional<DetailImage> obtain(const PimItem& item, std::int64_t pageIndex, std::stop_token stop,
                                      bool waitForOthers, bool low);
    std::optional<DetailImage> fromSources(const PimItem& item, std::int64_t pageIndex, std::stop_token stop, bool low);
    void aheadLoop(std::stop_token stop);

    processing::ImageCache& cache;
    processing::PdfPagePreview& renderer;
    processing::PagePictureDiskCache& diskCache;
    const processing::OpenDocumentFile openFile;
    std::atomic<bool> lowRes{true};

    std::mutex mutex;
    std::condition_variable_any wake;                            // an ahead request arrived
    std::condition_variable idle;                                // the ahead thread finished a page
    std::map<std::string, std::shared_future<Outcome>> inflight; // guarded by mutex: pages being loaded, by key
    std::deque<std::pair<PimItem, std::int64_t>> wanted;         // guarded by mutex: pages to load ahead
    bool aheadBusy = false;                                      // guarded by mutex

    // Last: the threads end before the fields above go.
    trovix::search::SearchTasks currentTask;
    std::jthread aheadTask;
};

} // namespace trovix::models::detail
