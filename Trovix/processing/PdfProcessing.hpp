#pragma once
// PdfProcessing — recognises every page of an opened PDF: renders each page,
// runs text recognition on it, writes the page's thumbnail (and, for converted
// documents, the full page image) to the page image store, and reports every
// handled page. The next page is rendered on a thread of its own while the
// current one is recognised, so at most two page bitmaps are in flight (plus
// those waiting for their thumbnail to be encoded).
//
// Sizes: a page is rendered at scale min(4, 4096 / width, 4096 / height) of
// its size in points (2 instead of 4 with the "lowResImagesKey" setting), so
// no side exceeds 4096 pixels; thumbnails are 200 pixels wide (100 in low
// resolution). Encoding runs on a background queue and writing on
// ThumbnailWriteQueue::shared(); neither is awaited by process().

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/storage/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trovix::processing {

class SavePimImagesHelper;

class PdfProcessing {
public:
    /// `updateHandledPage` is called once for every page handled, in page
    /// order, on the calling thread of process().
    PdfProcessing(std::shared_ptr<const storage::CancellationToken> cancellationToken,
                  std::function<void()> updateHandledPage);

    /// The "lowResImagesKey" setting (default false).
    bool lowResImages() const;

    /// Recognises all pages of `pdfDocument`; the images are named after
    /// `fileUrl` in the image folder of `rootFolderUrl`. nullopt when cancelled.
    /// A page that can't be rendered ends recognition (the remaining pages are
    /// still counted). When the recogniser itself fails, the result has state
    /// `failed` and recognition stops. Never throws.
    std::optional<SlimOcrResult> process(const PdfDocument& pdfDocument, const std::filesystem::path& fileUrl,
                                         bool savePageImages, const std::filesystem::path& rootFolderUrl);

    /// Renders page `pageIndex` at the size renderSize gives; nullopt when the
    /// page is missing or can't be drawn.
    static std::optional<Bitmap> renderPage(const PdfDocument& pdfDocument, int pageIndex, bool lowRes);
    /// The render size of a page of `pageBounds` points (0 × 0 for an empty page).
    static PageSize renderSize(PageSize pageBounds, bool lowRes);
    /// PNG of `bitmap` scaled to `maxWidth` pixels wide (height in proportion,
    /// rounded, at least 1); nullopt for an empty bitmap.
    static std::optional<std::string> thumbnailPngData(const Bitmap& bitmap, int maxWidth);
    /// The thumbnail size thumbnailPngData uses.
    static PageSize thumbnailSize(int width, int height, int maxWidth);
    /// PNG of `bitmap`; nullopt when it can't be encoded.
    static std::optional<std::string> pngData(const Bitmap& bitmap);
    /// Encodes the thumbnail (and, with `savePageImages`, the page image) of a
    /// page and queues their writes, thumbnail first.
    static void writePageImages(bool lowRes, const Bitmap& bitmap, bool savePageImages,
                                const SavePimImagesHelper& helper, int pageIndex, const std::filesystem::path& fileUrl);

    /// Waits until every page image queued for encoding so far is encoded and
    /// written (tests, orderly shutdown).
    static void waitForPageImageWrites();

private:
    std::shared_ptr<const storage::CancellationToken> cancellationToken;
    std::function<void()> updateHandledPage;
};

} // namespace trovix::processing
