// PNG encoding on libpng — see PngCodec.hpp.
#include "Trovix/processing/internal/PngCodec.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace trovix::processing::internal {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::exception&) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

bool isOpaque(const Bitmap& bitmap) {
    const std::size_t pixels = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
    for (std::size_t i = 0; i < pixels; ++i)
        if (bitmap.rgba[i * 4 + 3] != 255) return false;
    return true;
}

// libpng reports errors by longjmp, so this frame holds no object with a
// destructor: the output string and the row buffer belong to the caller.
bool writePng(const Bitmap& bitmap, int zlibLevel, bool opaque, std::string* out, png_byte* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, flushNothing);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FAST_FILTERS);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(bitmap.width) * 4;
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* source = bitmap.rgba.data() + static_cast<std::size_t>(y) * stride;
        if (opaque) {
            for (int x = 0; x < bitmap.width; ++x) std::memcpy(row + x * 3, source + x * 4, 3);
            png_write_row(png, row);
        } else {
            png_write_row(png, const_cast<png_bytep>(source));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel) {
    if (bitmap.empty() ||
        bitmap.rgba.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4)
        return std::nullopt;
    try {
        const bool opaque = isOpaque(bitmap);
        std::string out;
        std::vector<png_byte> row(static_cast<std::size_t>(bitmap.width) * 3);
        if (!writePng(bitmap, std::clamp(zlibLevel, 0, 9), opaque, &out, row.data())) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int zlibLevelForCompressionFactor(double factor) {
    return static_cast<int>(std::lround((1.0 - std::clamp(factor, 0.0, 1.0)) * 9.0));
}

} // namespace trovix::processing::internal
