// ImageHelpers.cpp — bitmap operations over Magick++ (ImageMagick 6, 16-bit quanta).
#include "UlaTools/ImageHelpers.hpp"

#include "UlaTools/internal/Shared.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>

namespace ula {
using internal::printLine;

namespace {

void initializeMagick() {
    // Threads arriving during the first call wait until the set-up has finished. Functions here
    // that use Magick call this before touching an image.
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

bool hasPixels(const Magick::Image& image) {
    return image.isValid() && image.columns() > 0 && image.rows() > 0;
}

// Rec. 709 luminance weights, as the colour controls use them.
constexpr double redWeight = 0.2126, greenWeight = 0.7152, blueWeight = 0.0722;
// Contrast is a slope around mid-grey: 0.5 stays put and other values move away from it by this
// factor.
constexpr double contrast = 1.2;
constexpr double sharpness = 0.7;
// The brightness sharpening reaches about this far (pixels, as a Gaussian sigma).
constexpr double sharpenSigma = 1.69;

} // namespace

std::optional<Magick::Image> resized(const Magick::Image& image, int width, int height) {
    initializeMagick();
    if (width <= 0 || height <= 0 || !hasPixels(image)) return std::nullopt;
    try {
        if (image.colorSpace() == MagickCore::UndefinedColorspace) return std::nullopt;
        Magick::Image out = image; // copy on write: the source stays as it is
        const std::size_t depth = image.depth();
        Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        // Makes the size exact instead of a box to fit into. Without it, a 200x100 image asked for
        // as 50x50 would become 50x25 and fail the size check below.
        size.aspect(true);
        out.filterType(MagickCore::LanczosFilter);
        // A source without an alpha channel gets an opaque one here.
        out.matte(true);
        out.resize(size);
        out.depth(depth);
        if (out.columns() != static_cast<std::size_t>(width) || out.rows() != static_cast<std::size_t>(height))
            return std::nullopt;
        return out;
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

std::optional<Magick::Image> desaturatedAndSharpened(const Magick::Image& image) {
    initializeMagick();
    if (!hasPixels(image)) return std::nullopt;
    try {
        Magick::Image out = image;
        // Gives this copy its own pixel data before rows are changed in place; otherwise the
        // writes could reach the caller's image, which shares it.
        out.modifyImage();
        // The luminance weights apply to red, green and blue, so an image in another colour space,
        // such as CMYK, has to be converted first.
        if (out.colorSpace() != MagickCore::sRGBColorspace && out.colorSpace() != MagickCore::RGBColorspace)
            out.colorSpace(MagickCore::sRGBColorspace);
        // Stores a colour per pixel rather than a palette index, so that the values written in the
        // loop are what the image shows.
        out.type(MagickCore::TrueColorType);
        const std::size_t w = out.columns(), h = out.rows();
        constexpr double range = std::numeric_limits<Magick::Quantum>::max();
        for (std::size_t y = 0; y < h; ++y) {
            Magick::PixelPacket* row = out.getPixels(0, static_cast<::ssize_t>(y), w, 1);
            if (!row) return std::nullopt;
            for (std::size_t x = 0; x < w; ++x) {
                Magick::PixelPacket& p = row[x];
                const double luminance = (redWeight * p.red + greenWeight * p.green + blueWeight * p.blue) / range;
                // Luminance 0.8 becomes 0.3 * 1.2 + 0.5 = 0.86; 0.05 would become -0.04 and is
                // clamped to 0. The clamp also keeps the conversion to Quantum in range.
                const double value = std::clamp((luminance - 0.5) * contrast + 0.5, 0.0, 1.0);
                // The cast cuts off decimals, so adding 0.5 rounds to the nearest step.
                const auto q = static_cast<Magick::Quantum>(value * range + 0.5);
                p.red = p.green = p.blue = q;
            }
            // Writes the row back to the image; this must happen before getPixels is called for
            // the next row.
            out.syncPixels();
        }
        // Radius 0 lets ImageMagick derive the radius from sigma, and threshold 0 sharpens even
        // the faintest differences. Running after the grey step, it works on equal channels.
        out.unsharpmask(0.0, sharpenSigma, sharpness, 0.0);
        return out;
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

std::optional<Magick::Image> grayscale(const Magick::Image& image) {
    initializeMagick();
    try {
        // Thrown so that an empty image takes the same path as a Magick failure: the printed
        // message and an empty result.
        if (!hasPixels(image)) throw Magick::ErrorImage("no pixels");
        // The canvas is opaque black, so transparent parts of the image come out black and
        // half-transparent ones darkened.
        Magick::Image canvas(Magick::Geometry(image.columns(), image.rows()), Magick::Color(0, 0, 0));
        canvas.composite(image, 0, 0, MagickCore::OverCompositeOp);
        canvas.matte(false);
        canvas.type(MagickCore::GrayscaleType);
        canvas.depth(8);
        return canvas;
    } catch (const Magick::Exception&) {
        printLine("Fehler beim Erstellen des Graustufen-Kontexts.");
        return std::nullopt;
    }
}

bool savePng(const Magick::Image& image, const std::filesystem::path& to) {
    initializeMagick();
    // The PNG is encoded completely in memory first. The target is opened, and thereby truncated,
    // only afterwards, so a failed encoding leaves an existing file untouched.
    Magick::Blob blob;
    try {
        if (!hasPixels(image)) throw Magick::ErrorImage("no pixels");
        // Writing sets the format on the image object, so it is done on a copy and not on the
        // caller's const image.
        Magick::Image copy = image;
        copy.write(&blob, "PNG");
    } catch (const Magick::Exception&) {
        printLine("Fehler beim Konvertieren des CGImage in PNG-Daten.");
        return false;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (out) out.write(static_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.length()));
    // Closing flushes what is still buffered. A failure at that point sets the stream's fail
    // state, so the check below catches it too.
    if (out) out.close();
    if (!out) {
        printLine("Fehler beim Speichern des PNG-Bildes: " + to.string() + ": " + std::strerror(errno));
        return false;
    }
    printLine("Bild erfolgreich als PNG gespeichert unter: " + to.string());
    return true;
}

Size aspectFitSize(Size bounds, Size content) {
    // The smaller ratio wins, so both sides fit: content 400x200 in bounds 100x100 gives min(0.25,
    // 0.5) = 0.25 and thus 100x50. Smaller content is enlarged: 50x20 becomes 100x40.
    const double s = std::min(bounds.width / content.width, bounds.height / content.height);
    return {content.width * s, content.height * s};
}

} // namespace ula
