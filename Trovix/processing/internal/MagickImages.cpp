// Magick++ decoding, scaling and PNG encoding — see MagickImages.hpp.
#include "Trovix/processing/internal/MagickImages.hpp"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    ensureMagick();
    try {
        Magick::Image image;
        image.read("PNG:" + path);
        return toBitmap(image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
    ensureMagick();
    try {
        Magick::Image image = toImage(bitmap);
        image.filterType(Magick::LanczosFilter);
        Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        size.aspect(true);
        image.resize(size);
        return toBitmap(image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int zlibLevelForCompressionFactor(double factor) {
    return static_cast<int>(std::lround((1.0 - std::clamp(factor, 0.0, 1.0)) * 9.0));
}

} // namespace trovix::processing::internal
