#pragma once
// PageThumbnailsLoader — loads the page-strip thumbnails of the document the
// detail pane shows, one page at a time on a thread of its own:
//   1. the pages asked for (want()), the one asked last first; only the last
//      `askedPages` asks are kept, so cells scrolled past long ago are not
//      loaded any more;
//   2. then every page in order (the background pass), so that each page is
//      drawn once and kept in the caches for when it is asked for.
// A thumbnail comes from the thumbnail memory cache (ImageCache::thumbCache,
// key urlString + "_" + page) or from pageThumbnail() (stored, kept on disk or
// drawn now from the document's file opened for it through its folder,
// processing/DocumentFile.hpp), and then enters that cache. Every page asked for is handed
// over; of the background pass only the pages that fit into `passBytes`
// together are, the others only fill the caches. So what is handed over stays
// bounded however many pages the document has. A document of fewer than two
// pages has no page strip and loads nothing.
//
// Threads: show() and want() return at once and may be called from any
// thread but the loader's. The callback runs on the loader's thread; it gets
// only pages of the document it was given with, and one show() stops a page
// being drawn for the document before. `mutex` guards the fields marked so
// and is never held while a page is loaded or handed over.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/DocumentFile.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace trovix::processing {
class ImageCache;
class PagePictureDiskCache;
class PdfPagePreview;
} // namespace trovix::processing

namespace trovix::models::detail {

class PageThumbnailsLoader {
public:
    /// A thumbnail loaded: its page, and whether it was asked for (else it
    /// comes from the background pass).
    using Handed = std::function<void(std::int64_t page, std::shared_ptr<const processing::Bitmap> image, bool asked)>;

    static constexpr std::size_t askedPages = 64;

    /// `imageCache`, `renderer` and `diskCache` must outlive the loader.
    /// `openFile` opens a document's file (the folder registry's
    /// openDocumentFile); null: through the item's root folder opened by its
    /// path (processing::openDocumentFile).
    PageThumbnailsLoader(processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                         processing::PagePictureDiskCache& diskCache, processing::OpenDocumentFile openFile = {});
    /// Stops the page being drawn and waits for the thread.
    ~PageThumbnailsLoader();
    PageThumbnailsLoader(const PageThumbnailsLoader&) = delete;
    PageThumbnailsLoader& operator=(const PageThumbnailsLoader&) = delete;

    /// Forgets the document before and starts on `item` (none: loads nothing),
    /// handing its thumbnails to `handed`.
    void show(std::optional<PimItem> item, std::size_t passBytes, Handed handed);
    /// Asks for page `page` of the document shown; pages outside it are ignored.
    void want(std::int64_t page);
    /// Waits until nothing is left to load (tests, benchmarks). Not on the loader's thread.
    void waitUntilIdle();

private:
    bool hasWork() const; // with mutex held
    void loop(std::stop_token stop);

    processing::ImageCache& cache;
    processing::PdfPagePreview& renderer;
    processing::PagePictureDiskCache& diskCache;
    const processing::OpenDocumentFile openFile;

    std::mutex mutex;
    std::condition_variable_any wake;         // work arrived
    std::condition_variable idle;             // a page was done
    std::optional<PimItem> item;              // guarded by mutex
    Handed handed;                            // guarded by mutex
    std::deque<std::int64_t> asked;           // guarded by mutex; the last asked at the back
    std::optional<std::int64_t> inHand;       // guarded by mutex: the asked page being loaded
    std::int64_t nextPassPage = 0;            // guarded by mutex
    std::size_t passBytes = 0;                // guarded by mutex
    std::size_t passBytesHanded = 0;          // guarded by mutex
    bool busy = false;                        // guarded by mutex
    std::atomic<std::uint64_t> generation{0}; // one per show(); a page of an older one stops being drawn

    // Last: the thread ends before the fields above go.
    std::jthread thread;
};

} // namespace trovix::models::detail
