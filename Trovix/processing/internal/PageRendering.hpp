#pragma once
// Sizes and pictures of rendered PDF pages, private to processing: the render
// size of page images, the thumbnail size and the thumbnail's PNG. Shared by
// the PDF worker, the page image generator of text documents and the tests.
//
// Page images: scale min(4, 4096 / width, 4096 / height) of the page in points
// (2 instead of 4 in low resolution), so no side exceeds 4096 pixels.
// Thumbnails: `maxWidth` pixels wide, height in proportion (rounded, at least 1).

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/PdfDocument.hpp"

#include <optional>
#include <string>

namespace trovix::processing::internal {

/// zlib level of the page images and thumbnails of PDF processing.
inline constexpr int pagePngLevel = 6;
/// Pixels of the longest side of a rendered page, at the most.
inline constexpr double maxRenderedSide = 4096;

/// The render size of a page of `pageBounds` points (0 × 0 for an empty page).
PageSize renderSize(PageSize pageBounds, bool lowRes);
/// The page drawn at renderSize; nullopt when the page is missing or can't be drawn.
std::optional<Bitmap> renderPage(const PdfDocument& pdfDocument, int pageIndex, bool lowRes);
/// The thumbnail size of a picture or page of width × height.
PageSize thumbnailSize(double width, double height, int maxWidth);
/// PNG of `bitmap` scaled to thumbnailSize; nullopt for an empty bitmap.
std::optional<std::string> thumbnailPngData(const Bitmap& bitmap, int maxWidth);

} // namespace trovix::processing::internal
