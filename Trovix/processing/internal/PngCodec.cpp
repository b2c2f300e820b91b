// PNG encoding and scaled reading on libpng — see PngCodec.hpp.
#include "Trovix/processing/internal/PngCodec.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>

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

// How a bitmap's pixels are written: with alpha when one isn't opaque, as
// one gray byte a pixel when every one is opaque and gray (scans, pages of
// text), else as RGB. The file reads back to the same RGBA bytes.
enum class PixelLayout { gray, rgb, rgba };

PixelLayout pixelLayout(const Bitmap& bitmap) {
    const std::size_t pixels = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
    bool gray = true;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* pixel = bitmap.rgba.data() + i * 4;
        if (pixel[3] != 255) return PixelLayout::rgba;
        gray = gray && pixel[0] == pixel[1] && pixel[1] == pixel[2];
    }
    return gray ? PixelLayout::gray : PixelLayout::rgb;
}

// libpng reports errors by longjmp, so this frame holds no object with a
// destructor: the output string and the row buffer belong to the caller.
bool writePng(const Bitmap& bitmap, int zlibLevel, PixelLayout layout, std::string* out, png_byte* row) {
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
    const int colorType = layout == PixelLayout::gray  ? PNG_COLOR_TYPE_GRAY
                          : layout == PixelLayout::rgb ? PNG_COLOR_TYPE_RGB
                                                       : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(bitmap.width) * 4;
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* source = bitmap.rgba.data() + static_cast<std::size_t>(y) * stride;
        switch (layout) {
        case PixelLayout::gray:
            for (int x = 0; x < bitmap.width; ++x) row[x] = source[x * 4];
            png_write_row(png, row);
            break;
        case PixelLayout::rgb:
            for (int x = 0; x < bitmap.width; ++x) std::memcpy(row + x * 3, source + x * 4, 3);
            png_write_row(png, row);
            break;
        case PixelLayout::rgba: png_write_row(png, const_cast<png_bytep>(source)); break;
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void readFromDescriptor(png_structp png, png_bytep data, png_size_t length) {
    const int fd = *static_cast<int*>(png_get_io_ptr(png));
    for (std::size_t done = 0; done < length;) {
        const auto n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) png_error(png, "file ends early");
        done += static_cast<std::size_t>(n);
    }
}

// Reads the header and asks libpng for 8-bit RGBA rows. Like writePng, the
// frames that libpng may leave by longjmp hold no object with a destructor.
bool readPngHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* interlace) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    *interlace = png_get_interlace_type(png, info);
    return png_get_rowbytes(png, info) == static_cast<png_size_t>(*width) * 4;
}

// The scaled picture's geometry: which output column each input column feeds,
// how many input columns each output column takes, the output row of each
// input row.
struct ScaledGeometry {
    png_uint_32 width = 0, height = 0;         // of the file
    int outWidth = 0, outHeight = 0;           // of the result
    const std::uint32_t* outColumn = nullptr;  // per input column
    const std::uint32_t* columnsPerOut = nullptr;
};

// Reads every row and averages each block of input pixels into its output
// pixel: `sums` holds the running sums of the current output row.
bool readPngRows(png_structp png, png_infop info, const ScaledGeometry* g, png_byte* row, std::uint64_t* sums,
                 std::uint8_t* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    std::uint32_t rowsInBand = 0;
    for (png_uint_32 y = 0; y < g->height; ++y) {
        png_read_row(png, row, nullptr);
        for (png_uint_32 x = 0; x < g->width; ++x)
            for (int c = 0; c < 4; ++c) sums[g->outColumn[x] * 4 + c] += row[x * 4 + c];
        ++rowsInBand;
        const auto band = static_cast<std::uint64_t>(y) * g->outHeight / g->height;
        const bool bandEnds =
            y + 1 == g->height || static_cast<std::uint64_t>(y + 1) * g->outHeight / g->height != band;
        if (!bandEnds) continue;
        std::uint8_t* target = out + band * static_cast<std::uint64_t>(g->outWidth) * 4;
        for (int ox = 0; ox < g->outWidth; ++ox) {
            const std::uint64_t count = static_cast<std::uint64_t>(g->columnsPerOut[ox]) * rowsInBand;
            for (int c = 0; c < 4; ++c) {
                auto& sum = sums[ox * 4 + c];
                target[ox * 4 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
                sum = 0;
            }
        }
        rowsInBand = 0;
    }
    png_read_end(png, info);
    return true;
}

} // namespace

std::optional<Bitmap> decodePngScaled(int fd, int maxSide, std::uint64_t maxPixels) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
    } destroy{&png, &info};
    // The file's own size limits are ours, not libpng's default of a million a side.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    int source = fd;
    png_set_read_fn(png, &source, readFromDescriptor);

    ScaledGeometry g;
    int interlace = PNG_INTERLACE_NONE;
    if (!readPngHeader(png, info, &g.width, &g.height, &interlace)) return std::nullopt;
    const std::uint64_t pixels = static_cast<std::uint64_t>(g.width) * g.height;
    if (interlace != PNG_INTERLACE_NONE || pixels == 0 || pixels > maxStreamedPngPixels) return std::nullopt;
    double scale = 1;
    const double longer = std::max(g.width, g.height);
    if (maxSide > 0) scale = std::min(scale, maxSide / longer);
    if (maxPixels > 0) scale = std::min(scale, std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels)));
    g.outWidth = std::max(1, static_cast<int>(std::floor(g.width * scale)));
    g.outHeight = std::max(1, static_cast<int>(std::floor(g.height * scale)));
    try {
        std::vector<std::uint32_t> outColumn(g.width);
        std::vector<std::uint32_t> columnsPerOut(static_cast<std::size_t>(g.outWidth), 0);
        for (png_uint_32 x = 0; x < g.width; ++x) {
            outColumn[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * g.outWidth / g.width);
            ++columnsPerOut[outColumn[x]];
        }
        g.outColumn = outColumn.data();
        g.columnsPerOut = columnsPerOut.data();
        std::vector<png_byte> row(static_cast<std::size_t>(g.width) * 4);
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(g.outWidth) * 4, 0);
        Bitmap bitmap;
        bitmap.width = g.outWidth;
        bitmap.height = g.outHeight;
        bitmap.rgba.resize(static_cast<std::size_t>(g.outWidth) * static_cast<std::size_t>(g.outHeight) * 4);
        if (!readPngRows(png, info, &g, row.data(), sums.data(), bitmap.rgba.data())) return std::nullopt;
        return bitmap;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel) {
    if (bitmap.empty() ||
        bitmap.rgba.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4)
        return std::nullopt;
    try {
        std::string out;
        std::vector<png_byte> row(static_cast<std::size_t>(bitmap.width) * 3);
        if (!writePng(bitmap, std::clamp(zlibLevel, 0, 9), pixelLayout(bitmap), &out, row.data())) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace trovix::processing::internal
