// Magick++ decoding, scaling and PNG encoding — see MagickImages.hpp.
#include "Trovix/processing/internal/MagickImages.hpp"

#include <Magick++.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace trovix::processing::internal {
namespace {

// Decoding limits. Debian's policy file already caps images at 16K pixels a
// side and 128 megapixels; these repeat the caps for machines whose policy
// file is missing, and keep ImageMagick to one thread because processing runs
// its own workers.
constexpr Magick::MagickSizeType maxSidePixels = 16384;
constexpr Magick::MagickSizeType maxAreaPixels = 128ull * 1000 * 1000;

void ensureMagick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        Magick::ResourceLimits::thread(1);
        Magick::ResourceLimits::width(maxSidePixels);
        Magick::ResourceLimits::height(maxSidePixels);
        Magick::ResourceLimits::area(maxAreaPixels);
    });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::optional<Bitmap> toBitmap(Magick::Image& image) {
    const auto width = static_cast<int>(image.columns());
    const auto height = static_cast<int>(image.rows());
    if (width <= 0 || height <= 0) return std::nullopt;
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    image.write(0, 0, static_cast<std::size_t>(width), static_cast<std::size_t>(height), "RGBA", Magick::CharPixel,
                bitmap.rgba.data());
    return bitmap;
}

Magick::Image toImage(const Bitmap& bitmap) {
    return Magick::Image(static_cast<std::size_t>(bitmap.width), static_cast<std::size_t>(bitmap.height), "RGBA",
                         Magick::CharPixel, bitmap.rgba.data());
}

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Leptonica decodes these several times faster than ImageMagick (whose
// 16-bit pixel cache dominates a page-sized picture); JPEG stays with
// ImageMagick, which applies the EXIF orientation of photos.
bool leptonicaDecodes(const std::string& coder) {
    return coder == "PNG" || coder == "TIFF" || coder == "GIF" || coder == "BMP" || coder == "WEBP";
}

std::optional<Bitmap> fromPix(Pix* source) {
    PixPtr pix(pixConvertTo32(source));
    if (!pix) return std::nullopt;
    const int width = static_cast<int>(pixGetWidth(pix.get()));
    const int height = static_cast<int>(pixGetHeight(pix.get()));
    if (width <= 0 || height <= 0) return std::nullopt;
    const bool hasAlpha = pixGetSpp(source) == 4;
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    auto* out = bitmap.rgba.data();
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < width; ++x, out += 4) {
            const l_uint32 v = line[x];
            out[0] = static_cast<std::uint8_t>(v >> L_RED_SHIFT);
            out[1] = static_cast<std::uint8_t>(v >> L_GREEN_SHIFT);
            out[2] = static_cast<std::uint8_t>(v >> L_BLUE_SHIFT);
            out[3] = hasAlpha ? static_cast<std::uint8_t>(v >> L_ALPHA_SHIFT) : 255;
        }
    }
    return bitmap;
}

PixPtr toPix(const Bitmap& bitmap) {
    PixPtr pix(pixCreate(bitmap.width, bitmap.height, 32));
    if (!pix) return nullptr;
    pixSetSpp(pix.get(), 4);
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    const auto* in = bitmap.rgba.data();
    for (int y = 0; y < bitmap.height; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < bitmap.width; ++x, in += 4)
            line[x] = (l_uint32(in[0]) << L_RED_SHIFT) | (l_uint32(in[1]) << L_GREEN_SHIFT) |
                      (l_uint32(in[2]) << L_BLUE_SHIFT) | (l_uint32(in[3]) << L_ALPHA_SHIFT);
    }
    return pix;
}

std::optional<Bitmap> decodeWithLeptonica(std::string_view bytes, int maxSide) {
    static std::once_flag quiet;
    // Leptonica reports every damaged file on standard error; the caller
    // reports the failure once instead.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    l_int32 width = 0, height = 0, bps = 0, spp = 0;
    if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size(), nullptr, &width, &height, &bps,
                         &spp, nullptr) != 0)
        return std::nullopt;
    // The same picture limits as ImageMagick's.
    if (width <= 0 || height <= 0 || static_cast<Magick::MagickSizeType>(width) > maxSidePixels ||
        static_cast<Magick::MagickSizeType>(height) > maxSidePixels ||
        static_cast<Magick::MagickSizeType>(width) * static_cast<Magick::MagickSizeType>(height) > maxAreaPixels)
        return std::nullopt;
    PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
    if (!pix) return std::nullopt;
    const int longer = std::max(width, height);
    if (maxSide > 0 && longer > maxSide) {
        const float scale = static_cast<float>(maxSide) / static_cast<float>(longer);
        PixPtr smaller(pixScale(pix.get(), scale, scale));
        if (!smaller) return std::nullopt;
        pix = std::move(smaller);
    }
    return fromPix(pix.get());
}

} // namespace

SniffedFormat sniffImageFormat(std::string_view head) {
    auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    auto raster = [](const char* coder) { return SniffedFormat{SniffedKind::raster, coder}; };

    if (startsWith(head, "\x89PNG\r\n\x1a\n")) return raster("PNG");
    if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return raster("JPEG");
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return raster("GIF");
    if (startsWith(head, "BM") && head.size() >= 14) return raster("BMP");
    // TIFF, and the camera raw formats built on it (DNG, CR2, NEF, ARW …),
    // whose first directory holds a viewable image.
    if (startsWith(head, std::string_view("II*\0", 4)) || startsWith(head, std::string_view("MM\0*", 4)))
        return raster("TIFF");
    if (startsWith(head, "8BPS")) return raster("PSD");
    if (startsWith(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return raster("WEBP");
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
        const auto brand = head.substr(8, 4);
        for (std::string_view heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == heif) return raster("HEIC");
    }
    // PCX: manufacturer 10, a known version, run-length encoding 0 or 1.
    if (byte(0) == 0x0A && (byte(1) <= 5 && byte(1) != 1) && byte(2) <= 1 && head.size() >= 128) return raster("PCX");
    if (startsWith(head, "%!PS") || (byte(0) == 0xC5 && byte(1) == 0xD0 && byte(2) == 0xD3 && byte(3) == 0xC6))
        return {SniffedKind::postscript, {}};
    return {};
}

std::optional<Bitmap> decodeImage(std::string_view bytes, const std::string& coder, int maxSide) {
    if (leptonicaDecodes(coder))
        if (auto bitmap = decodeWithLeptonica(bytes, maxSide)) return bitmap;
    ensureMagick();
    try {
        Magick::Blob blob(bytes.data(), bytes.size());
        Magick::Image image;
        image.subImage(0);
        image.subRange(1);
        image.read(blob, coder);
        image.autoOrient();
        if (maxSide > 0) {
            const auto longer = std::max(image.columns(), image.rows());
            if (longer > static_cast<std::size_t>(maxSide)) {
                const double scale = static_cast<double>(maxSide) / static_cast<double>(longer);
                Magick::Geometry size(
                    std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(image.columns() * scale))),
                    std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(image.rows() * scale))));
                size.aspect(true);
                image.resize(size);
            }
        }
        return toBitmap(image);
    } catch (const Magick::Warning&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bitmap> readPngFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (sniffImageFormat(std::string_view(bytes).substr(0, 16)).coder != "PNG") return std::nullopt;
    return decodeImage(bytes, "PNG");
}

std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel) {
    if (bitmap.empty()) return std::nullopt;
    ensureMagick();
    try {
        Magick::Image image = toImage(bitmap);
        image.magick("PNG");
        // PNG quality: tens digit = zlib level, units digit = filter (5: adaptive).
        image.quality(static_cast<std::size_t>(std::clamp(zlibLevel, 0, 9) * 10 + 5));
        Magick::Blob blob;
        image.write(&blob);
        return std::string(static_cast<const char*>(blob.data()), blob.length());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bitmap> scaled(const Bitmap& bitmap, int width, int height) {
    if (bitmap.empty() || width <= 0 || height <= 0) return std::nullopt;
    // Leptonica's reduction averages the source pixels (area mapping), so thin
    // strokes survive a page shrunk to a thumbnail.
    auto pix = toPix(bitmap);
    if (!pix) return std::nullopt;
    PixPtr result(pixScaleToSize(pix.get(), width, height));
    if (!result) return std::nullopt;
    pixSetSpp(result.get(), 4);
    return fromPix(result.get());
}

int zlibLevelForCompressionFactor(double factor) {
    return static_cast<int>(std::lround((1.0 - std::clamp(factor, 0.0, 1.0)) * 9.0));
}

} // namespace trovix::processing::internal
