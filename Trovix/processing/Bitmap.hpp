#pragma once
// Bitmap — one decoded or rendered raster image, the currency between the PDF
// renderer, the image decoders, text recognition and the PNG writers.
//
// Layout: 8-bit RGBA, straight (not premultiplied) alpha, rows tightly packed
// from the top row down: pixel (x, y) starts at rgba[(y * width + x) * 4].
// GrayImage is the 8-bit gray form that text recognition reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; ///< width * height * 4 bytes

    /// True when the bitmap has no pixels.
    bool empty() const { return width <= 0 || height <= 0; }
    /// A white, opaque bitmap of the given size.
    static Bitmap white(int width, int height);
};

/// An 8-bit gray picture, rows tightly packed from the top row down.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; ///< width * height bytes
    bool empty() const { return width <= 0 || height <= 0; }
};

/// `bitmap` in gray (luma); transparent parts count as white paper.
GrayImage grayOf(const Bitmap& bitmap);

/// `bitmap` itself when it holds at most `maxPixels` pixels, else scaled down
/// in proportion (area averaging) to a longer side of
/// floor(√(maxPixels / (width · height)) · longer side), so a huge picture
/// costs recognition no more than `maxPixels`. nullopt for an empty bitmap
/// and when scaling fails or would leave no pixel.
std::optional<Bitmap> limitedToPixels(Bitmap bitmap, std::int64_t maxPixels);

/// `bitmap` resampled to exactly width × height (area averaging when it
/// shrinks); nullopt for an empty bitmap or size.
std::optional<Bitmap> scaledTo(const Bitmap& bitmap, int width, int height);

/// PNG bytes of `bitmap` at the default compression; nullopt for an empty
/// bitmap or when encoding fails.
std::optional<std::string> pngData(const Bitmap& bitmap);

} // namespace trovix::processing
