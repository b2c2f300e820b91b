// Thumbnails stored or drawn on demand — see PageThumbnail.hpp.
#include "Trovix/processing/PageThumbnail.hpp"

#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"

#include <cctype>
#include <limits>
#include <string>

namespace trovix::processing {

// Finds a page's picture by going from the cheapest source to the dearest and returning at the
// first hit: stored thumbnail, disk cache, fresh drawing. The extension test here decides whether
// the search may go past the stored thumbnail at all. Only a fresh drawing is handed to the disk
// cache, so the next call for the same file and width can end one step earlier.
bool isDrawnAsPdf(const std::filesystem::path& documentUrl) {
    auto extension = documentUrl.extension().string();
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".pdf";
}

std::shared_ptr<const Bitmap> pageThumbnail(const std::filesystem::path& rootFolderUrl,
                                            const std::filesystem::path& documentUrl, const std::filesystem::path& file,
                                            long long pageIndex, long long pageCount, PdfPagePreview& renderer,
                                            PagePictureDiskCache& diskCache, const std::function<bool()>& cancelled) {
    // With a `pageCount` of 3, indices 0 to 2 pass; with 0 none does.
    if (pageIndex < 0 || pageIndex >= pageCount) return nullptr;
    const SavePimImagesHelper helper(rootFolderUrl);
    if (auto stored = helper.thumbnail(documentUrl, pageIndex)) return std::make_shared<const Bitmap>(std::move(*stored));
    // The renderer takes an `int`, so a larger index has to stop here: the cast below would turn
    // it into some other page number.
    if (!isDrawnAsPdf(documentUrl) || pageIndex > std::numeric_limits<int>::max()) return nullptr;
    // The width is part of the cache key, so pictures drawn at another width are not found.
    const int width = helper.thumbnailWidth();
    // No key without the file: a document gone from disk has nothing to draw.
    const auto key = PagePictureDiskCache::fileKey(
        ImageCache::key(documentUrl.string(), pageIndex) + "#thumb" + std::to_string(width), file);
    if (!key) return nullptr;
    if (auto kept = diskCache.picture(*key)) return std::make_shared<const Bitmap>(std::move(*kept));
    auto drawn = renderer.renderThumbnail(file, static_cast<int>(pageIndex), width, cancelled);
    if (!drawn) return nullptr;
    // The caller and the cache get the same bitmap; it is const, so neither can change it for the
    // other.
    auto thumbnail = std::make_shared<const Bitmap>(std::move(*drawn));
    diskCache.storeLater(*key, thumbnail);
    return thumbnail;
}

std::shared_ptr<const Bitmap> pageThumbnail(const std::filesystem::path& rootFolderUrl,
                                            const std::filesystem::path& documentUrl, const std::filesystem::path& file,
                                            long long pageIndex, long long pageCount,
                                            const std::function<bool()>& cancelled) {
    return pageThumbnail(rootFolderUrl, documentUrl, file, pageIndex, pageCount, PdfPagePreview::shared(),
                         PagePictureDiskCache::shared(), cancelled);
}

} // namespace trovix::processing
