// Bitmap — see Bitmap.hpp.
#include "Trovix/processing/Bitmap.hpp"

#include "Trovix/processing/internal/BitmapScaling.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace trovix::processing {

Bitmap Bitmap::white(int width, int height) {
    Bitmap bitmap;
    // The result then has width and height 0, not the sizes asked for.
    if (width <= 0 || height <= 0) return bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // The factors are widened before they are multiplied: 30000 × 30000 × 4 is 3.6 billion, more
    // than a 32-bit int holds.
    bitmap.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
    return bitmap;
}

GrayImage grayOf(const Bitmap& bitmap) {
    GrayImage gray;
    if (bitmap.empty()) return gray;
    gray.width = bitmap.width;
    gray.height = bitmap.height;
    gray.pixels.resize(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height));
    const auto* px = bitmap.rgba.data();
    for (std::size_t i = 0; i < gray.pixels.size(); ++i, px += 4) {
        const unsigned a = px[3];
        // The weights add up to 1000, so the result stays within 0 to 255; pure red gives 76.
        const unsigned luma = (px[0] * 299u + px[1] * 587u + px[2] * 114u) / 1000u;
        // Blends with white by alpha: black at alpha 128 becomes 127, and at alpha 0 it becomes
        // 255.
        gray.pixels[i] = static_cast<std::uint8_t>((luma * a + 255u * (255u - a)) / 255u);
    }
    return gray;
}

std::optional<Bitmap> limitedToPixels(Bitmap bitmap, std::int64_t maxPixels) {
    if (bitmap.empty()) return std::nullopt;
    const double width = bitmap.width;
    const double height = bitmap.height;
    if (width * height <= static_cast<double>(maxPixels)) return bitmap;
    const double longer = std::max(width, height);
    const double targetLonger = std::floor(std::sqrt(static_cast<double>(maxPixels) / (width * height)) * longer);
    // Rounding down keeps the product within the limit: 4000 × 3000 with a limit of 3,000,000
    // becomes 2000 × 1500. A thin strip can lose its short side: 40000 × 1 with a limit of 10,000
    // gives 20000 × 0, hence the check below.
    const auto scaledWidth = static_cast<int>(std::floor(width * targetLonger / longer));
    const auto scaledHeight = static_cast<int>(std::floor(height * targetLonger / longer));
    if (scaledWidth <= 0 || scaledHeight <= 0) return std::nullopt;
    return internal::scaled(bitmap, scaledWidth, scaledHeight);
}

std::optional<Bitmap> scaledTo(const Bitmap& bitmap, int width, int height) {
    return internal::scaled(bitmap, width, height);
}

std::optional<std::string> pngData(const Bitmap& bitmap) { return internal::encodePng(bitmap); }

} // namespace trovix::processing
