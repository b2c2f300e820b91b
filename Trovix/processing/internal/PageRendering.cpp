// Page and thumbnail sizes — see PageRendering.hpp.
#include "Trovix/processing/internal/PageRendering.hpp"

#include "Trovix/processing/internal/BitmapScaling.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include <algorithm>
#include <cmath>

namespace trovix::processing::internal {

// The negated comparisons also catch NaN, so a page without a real size gives 0 × 0. The smallest
// factor wins: 612 × 792 points at 4 become 2448 × 3168, while 2000 × 1000 points get 4096 / 2000
// = 2.048 and become 4096 × 2048.
PageSize renderSize(PageSize pageBounds, bool lowRes) {
    if (!(pageBounds.width > 0) || !(pageBounds.height > 0)) return {0, 0};
    const double k =
        std::min({lowRes ? 2.0 : 4.0, maxRenderedSide / pageBounds.width, maxRenderedSide / pageBounds.height});
    return {pageBounds.width * k, pageBounds.height * k};
}

std::optional<Bitmap> renderPage(const PdfDocument& pdfDocument, int pageIndex, bool lowRes) {
    const auto bounds = pdfDocument.pageBounds(pageIndex);
    if (!bounds) return std::nullopt;
    const auto size = renderSize(*bounds, lowRes);
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return pdfDocument.renderPage(pageIndex, size.width, size.height);
}

PageSize thumbnailSize(double width, double height, int maxWidth) {
    if (!(width > 0) || !(height > 0)) return {0, 0};
    // The width alone sets the factor, so a narrow picture is enlarged: 100 × 50 with `maxWidth`
    // 200 gives 200 × 100. A strip of 4000 × 5 would round to height 0, hence the floor of 1.
    const double s = static_cast<double>(maxWidth) / width;
    return {std::max(1.0, std::round(width * s)), std::max(1.0, std::round(height * s))};
}

std::optional<std::string> thumbnailPngData(const Bitmap& bitmap, int maxWidth) {
    if (bitmap.empty()) return std::nullopt;
    const auto size = thumbnailSize(bitmap.width, bitmap.height, maxWidth);
    // thumbnailSize has already rounded both sides, so the casts cut nothing off.
    auto small = scaled(bitmap, static_cast<int>(size.width), static_cast<int>(size.height));
    if (!small) return std::nullopt;
    return encodePng(*small, pagePngLevel);
}

} // namespace trovix::processing::internal
