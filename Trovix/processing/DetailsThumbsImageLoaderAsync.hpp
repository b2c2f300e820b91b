#pragma once
// DetailsThumbsImageLoaderAsync — loads the page-strip thumbnails of the
// document shown in the detail pane: first the thumbnails of pages 0 to 19,
// then, after each further chunk of 100 pages, the whole list loaded so far,
// sorted by page. Thumbnails come from ImageCache's thumbCache (key: the
// document's path + "_" + page) or from pageThumbnail() (the stored file, or
// for a PDF the page drawn at the thumbnail width, kept in the disk cache),
// and then enter the cache. Pages without a thumbnail are left out. A
// document of fewer than two pages has no page strip.
//
// Threads: one load thread at a time per loader; a new loadThumbnails()
// stops the previous load, which delivers nothing more. The callback runs on
// the load thread, never on the interface thread.

#include "Trovix/processing/Bitmap.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace trovix::processing {

class ImageCache;
class PagePictureDiskCache;
class PdfPagePreview;

/// One loaded thumbnail.
struct ThumbImage {
    long long index = 0; ///< page index, from 0
    std::shared_ptr<const Bitmap> image;
};

class DetailsThumbsImageLoaderAsync {
public:
    using ResultAction = std::function<void(const std::vector<ThumbImage>&)>;

    static constexpr long long initialBatchSize = 20;
    static constexpr long long chunkSize = 100;

    /// `renderer` and `diskCache` draw and keep thumbnails on demand; they
    /// must outlive every load.
    DetailsThumbsImageLoaderAsync(PdfPagePreview& renderer, PagePictureDiskCache& diskCache);
    /// With the process-wide renderer and disk cache.
    DetailsThumbsImageLoaderAsync();
    /// Stops the running load and waits for it.
    ~DetailsThumbsImageLoaderAsync();
    DetailsThumbsImageLoaderAsync(const DetailsThumbsImageLoaderAsync&) = delete;
    DetailsThumbsImageLoaderAsync& operator=(const DetailsThumbsImageLoaderAsync&) = delete;

    /// Stops the running load, keeps `action` as the callback and, when an
    /// item is given, starts loading its thumbnails. Returns at once.
    void loadThumbnails(std::optional<PimItem> item, ResultAction action);
    /// Waits until the running load (if any) has finished. Not from the callback.
    void waitUntilIdle();

private:
    static void loadAll(std::stop_token stop, const PimItem& item, const ResultAction& action,
                        PdfPagePreview& renderer, PagePictureDiskCache& diskCache);

    PdfPagePreview& renderer;
    PagePictureDiskCache& diskCache;

    std::mutex mutex;
    std::jthread currentTask;  // guarded by mutex; moved out by waitUntilIdle() to join it
    std::stop_source currentStop{std::nostopstate}; // guarded by mutex: stops the latest load, joined or not
    ResultAction resultAction; // guarded by mutex
};

} // namespace trovix::processing
