#pragma once
// pageThumbnail — the thumbnail of a document's page, for the page strip and
// the API's thumbnail route. Sources, in order:
//   1. the thumbnail processing stored: scanned pages, converted documents,
//      and every page of PDFs indexed before thumbnails of text-layer pages
//      were drawn on demand;
//   2. for a PDF, the thumbnail drawn before, kept in the disk cache of drawn
//      pages (PagePictureDiskCache, keyed by the document, the page, the
//      width and the PDF file's size and modification time, so an edited
//      file is drawn anew);
//   3. for a PDF, the page drawn now in the PDF worker at the thumbnail
//      width (PdfPagePreview::renderThumbnail); it goes to the disk cache on
//      the cache's thread.
// Processing stores no thumbnail of a page read from its text layer: it is
// only looked at in the page strip, so it is drawn then. A page outside the
// document as the index counts it has none, whatever is stored: a document
// read again with fewer pages keeps the pictures of its old last pages.
// Any thread.

#include "Trovix/processing/Bitmap.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace trovix::processing {

class PagePictureDiskCache;
class PdfPagePreview;

/// Whether `documentUrl` names a PDF file (extension "pdf" in any case):
/// the documents whose thumbnails are drawn when none is stored.
bool isDrawnAsPdf(const std::filesystem::path& documentUrl);

/// The thumbnail of page `pageIndex` (from 0) of the document at
/// `documentUrl` in the searchable folder `rootFolderUrl`, which has
/// `pageCount` pages (its item's totalPageCount), from the sources above,
/// SavePimImagesHelper::thumbnailWidth() wide when drawn; null for a page
/// outside 0 … pageCount-1 (none for a document whose pages aren't counted
/// yet), when no source has one (no stored thumbnail and not a PDF, a
/// missing file or page, a PDF that can't be drawn) or `cancelled` said so
/// while drawing. A drawn
/// page comes from `file`: the document's own path, or the descriptor path of
/// what was opened for it (platform::descriptorPath).
std::shared_ptr<const Bitmap> pageThumbnail(const std::filesystem::path& rootFolderUrl,
                                            const std::filesystem::path& documentUrl, const std::filesystem::path& file,
                                            long long pageIndex, long long pageCount, PdfPagePreview& renderer,
                                            PagePictureDiskCache& diskCache,
                                            const std::function<bool()>& cancelled = {});
/// With the process-wide renderer and disk cache.
std::shared_ptr<const Bitmap> pageThumbnail(const std::filesystem::path& rootFolderUrl,
                                            const std::filesystem::path& documentUrl, const std::filesystem::path& file,
                                            long long pageIndex, long long pageCount,
                                            const std::function<bool()>& cancelled = {});

} // namespace trovix::processing
