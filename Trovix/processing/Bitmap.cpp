// Bitmap — see Bitmap.hpp.
#include "Trovix/processing/Bitmap.hpp"

#include "Trovix/processing/internal/PngCodec.hpp"

#include <cstddef>

namespace trovix::processing {

Bitmap Bitmap::white(int width, int height) {
    Bitmap bitmap;
    if (width <= 0 || height <= 0) return bitmap;
    bitmap.width = width;
    bitmap.height = height;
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
        const unsigned luma = (px[0] * 299u + px[1] * 587u + px[2] * 114u) / 1000u;
        gray.pixels[i] = static_cast<std::uint8_t>((luma * a + 255u * (255u - a)) / 255u);
    }
    return gray;
}

std::optional<std::string> pngData(const Bitmap& bitmap) { return internal::encodePng(bitmap); }

} // namespace trovix::processing
