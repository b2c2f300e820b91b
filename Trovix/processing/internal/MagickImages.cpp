// Magick++ and leptonica decoding — see MagickImages.hpp.
#include "Trovix/processing/internal/MagickImages.hpp"

#include "Trovix/processing/internal/LeptonicaPix.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include <Magick++.h>
#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace trovix::processing::internal {
namespace {

// Decoding limits. Debian's policy file already caps images at 16K pixels a
// side and 128 megapixels; these repeat the caps for machines whose policy
// file is missing, and keep ImageMagick to one thread because processing runs
// its own workers.
constexpr Magick::MagickSizeType maxSidePixels = 16384;
constexpr Magick::MagickSizeType maxAreaPixels = 128ull * 1000 * 1000;

// A pixel laid on white paper below this luma counts as black (decoders that
// lose a picture give zeros; JPEG noise stays within a few steps of them).
constexpr unsigned darkLuma = 8;

bool withinDecodingLimits(Magick::MagickSizeType width, Magick::MagickSizeType height) {
    return width <= maxSidePixels && height <= maxSidePixels && width * height <= maxAreaPixels;
}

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

// The decoders open the file through this name, so they read exactly the file
// that was sniffed (not whatever the path names by then), and ImageMagick
// sees a name without brackets or other syntax of its own.
std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Leptonica decodes these several times faster than ImageMagick (whose
// 16-bit pixel cache dominates a page-sized picture); JPEG stays with
// ImageMagick, which applies the EXIF orientation of photos and converts CMYK.
bool leptonicaDecodes(const std::string& coder) {
    return coder == "PNG" || coder == "TIFF" || coder == "GIF" || coder == "BMP" || coder == "WEBP";
}

std::optional<Bitmap> decodeWithLeptonica(int fd, int maxSide) {
    static std::once_flag quiet;
    // Leptonica reports every damaged file on standard error; the caller
    // reports the failure once instead.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    const auto path = descriptorPath(fd);
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, nullptr) != 0) return std::nullopt;
    // The same picture limits as ImageMagick's.
    if (width <= 0 || height <= 0 ||
        !withinDecodingLimits(static_cast<Magick::MagickSizeType>(width), static_cast<Magick::MagickSizeType>(height)))
        return std::nullopt;
    PixPtr pix(pixRead(path.c_str()));
    if (!pix || pixGetWidth(pix.get()) != width || pixGetHeight(pix.get()) != height) return std::nullopt;
    const int longer = std::max(width, height);
    if (maxSide > 0 && longer > maxSide) {
        const float scale = static_cast<float>(maxSide) / static_cast<float>(longer);
        PixPtr smaller(pixScale(pix.get(), scale, scale));
        if (!smaller) return std::nullopt;
        pix = std::move(smaller);
    }
    return fromPix(pix.get());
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

// True when every channel of the picture as stored (before any conversion)
// holds one value: a uniformly coloured file.
bool isUniform(const Magick::Image& image) {
    std::vector<MagickCore::ChannelType> channels = {MagickCore::RedChannel, MagickCore::GreenChannel,
                                                     MagickCore::BlueChannel};
    if (image.colorSpace() == MagickCore::CMYKColorspace) channels.push_back(MagickCore::BlackChannel);
    for (const auto channel : channels) {
        double minimum = 0, maximum = 0;
        MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
        const auto ok = MagickCore::GetImageChannelRange(image.constImage(), channel, &minimum, &maximum, exception);
        MagickCore::DestroyExceptionInfo(exception);
        if (ok == MagickCore::MagickFalse || minimum != maximum) return false;
    }
    return true;
}

// A JPEG beyond the limits is decoded at 1/2, 1/4 or 1/8 of its size (libjpeg
// scales while it decodes): "jpeg:size" asks for the first of these that fits.
void hintJpegScale(Magick::Image& image, const std::string& source) {
    Magick::Image header;
    header.ping(source);
    const Magick::MagickSizeType width = header.columns(), height = header.rows();
    if (withinDecodingLimits(width, height)) return;
    for (Magick::MagickSizeType divisor = 2; divisor <= 8; divisor *= 2) {
        if (!withinDecodingLimits(width / divisor, height / divisor)) continue;
        image.defineValue("jpeg", "size", std::to_string(width / divisor) + "x" + std::to_string(height / divisor));
        return;
    }
}

DecodedImage decodeWithMagick(int fd, const std::string& coder, int maxSide) {
    ensureMagick();
    try {
        Magick::Image image;
        image.subImage(0);
        image.subRange(1);
        const auto source = coder + ":" + descriptorPath(fd);
        if (coder == "JPEG") hintJpegScale(image, source);
        image.read(source);
        const Magick::Image stored = image; // shares the pixels until image changes
        image.autoOrient();
        const auto colorspace = image.colorSpace();
        if (colorspace != MagickCore::sRGBColorspace && colorspace != MagickCore::RGBColorspace &&
            colorspace != MagickCore::GRAYColorspace)
            image.colorSpace(MagickCore::sRGBColorspace);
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
        auto bitmap = toBitmap(image);
        if (!bitmap) return {};
        if (isAllDark(*bitmap) && !isUniform(stored)) return {DecodeStatus::contentLost, std::nullopt};
        return {DecodeStatus::decoded, std::move(bitmap)};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

SniffedFormat sniffImageFormat(std::string_view head) {
    auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    auto raster = [](const char* coder) { return SniffedFormat{SniffedKind::raster, coder}; };

    if (head.starts_with("\x89PNG\r\n\x1a\n")) return raster("PNG");
    if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return raster("JPEG");
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return raster("GIF");
    if (head.starts_with("BM") && head.size() >= 14) return raster("BMP");
    // TIFF, and the camera raw formats built on it (DNG, CR2, NEF, ARW …),
    // whose first directory holds a viewable image.
    if (head.starts_with(std::string_view("II*\0", 4)) || head.starts_with(std::string_view("MM\0*", 4)))
        return raster("TIFF");
    if (head.starts_with("8BPS")) return raster("PSD");
    if (head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return raster("WEBP");
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
        const auto brand = head.substr(8, 4);
        for (std::string_view heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == heif) return raster("HEIC");
    }
    // PCX: manufacturer 10, a known version, run-length encoding 0 or 1.
    if (byte(0) == 0x0A && (byte(1) <= 5 && byte(1) != 1) && byte(2) <= 1 && head.size() >= 128) return raster("PCX");
    if (head.starts_with("%!PS") || (byte(0) == 0xC5 && byte(1) == 0xD0 && byte(2) == 0xD3 && byte(3) == 0xC6))
        return {SniffedKind::postscript, {}};
    return {};
}

namespace {

// True when the PNG's header names a picture beyond the decoding limits.
bool beyondDecodingLimits(int fd) {
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0;
    if (pixReadHeader(descriptorPath(fd).c_str(), &format, &width, &height, &bps, &spp, nullptr) != 0) return false;
    return !withinDecodingLimits(static_cast<Magick::MagickSizeType>(std::max(width, 0)),
                                 static_cast<Magick::MagickSizeType>(std::max(height, 0)));
}

} // namespace

DecodedImage decodeImageFile(int fd, const std::string& coder, int maxSide) {
    // A PNG beyond the limits (a scan of 12000 × 12000 pixels) is read row by
    // row into its scaled-down picture: the whole one is never in memory.
    if (coder == "PNG" && beyondDecodingLimits(fd)) {
        const int side = maxSide > 0 ? std::min(maxSide, static_cast<int>(maxSidePixels)) : static_cast<int>(maxSidePixels);
        auto bitmap = decodePngScaled(fd, side, maxAreaPixels);
        if (!bitmap) return {};
        return {DecodeStatus::decoded, std::move(bitmap)};
    }
    if (leptonicaDecodes(coder)) {
        // A black result gets a second opinion from ImageMagick, which knows
        // more colour models.
        if (auto bitmap = decodeWithLeptonica(fd, maxSide); bitmap && !isAllDark(*bitmap))
            return {DecodeStatus::decoded, std::move(bitmap)};
    }
    return decodeWithMagick(fd, coder, maxSide);
}

std::optional<Bitmap> readPngFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char head[sniffedBytes];
    const auto n = ::read(fd, head, sizeof head);
    std::optional<Bitmap> bitmap;
    if (n > 0 && sniffImageFormat(std::string_view(head, static_cast<std::size_t>(n))).coder == "PNG")
        bitmap = decodeImageFile(fd, "PNG").bitmap;
    ::close(fd);
    return bitmap;
}

bool isAllDark(const Bitmap& bitmap) {
    if (bitmap.empty()) return false;
    const auto* px = bitmap.rgba.data();
    const std::size_t pixels = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
    for (std::size_t i = 0; i < pixels; ++i, px += 4) {
        const unsigned a = px[3];
        const unsigned luma = (px[0] * 299u + px[1] * 587u + px[2] * 114u) / 1000u;
        if ((luma * a + 255u * (255u - a)) / 255u >= darkLuma) return false;
    }
    return true;
}

} // namespace trovix::processing::internal
