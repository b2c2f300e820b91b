#pragma once
// Raster decoding, private to processing: leptonica decodes PNG, TIFF, GIF,
// BMP and WebP; Magick++ decodes the other formats (and what leptonica refuses
// or turns black). Both stop at 16384 pixels a side and 128 megapixels; a PNG
// beyond that is read row by row into its scaled-down picture (PngCodec.hpp),
// a JPEG is decoded at the fraction of its size that fits.
//
// Decoders read the file from disk themselves; nothing here reads a whole file
// into memory. Outside files are decoded only by the coder their leading bytes
// name, out of a fixed list of raster formats (sniffImageFormat); ImageMagick
// never guesses a coder itself, so a mislabelled file can't reach a
// script-like coder (MVG, MSL, SVG, PostScript). PostScript is recognised here
// but decoded only by the Ghostscript runner (GhostscriptRaster.hpp).
//
// Colour: every picture comes out as sRGB. CMYK pictures (also Adobe's
// inverted CMYK JPEGs) are converted, not exported channel by channel. A
// picture whose decoded pixels are all black although the file's own pixels
// vary lost its content in decoding: that is a failure, not a black page.
//
// Every function is safe on any thread and never throws.

#include "Trovix/processing/Bitmap.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trovix::processing::internal {

enum class SniffedKind { raster, postscript, unknown };

struct SniffedFormat {
    SniffedKind kind = SniffedKind::unknown;
    std::string coder; ///< ImageMagick coder name for raster formats
};

/// How many leading bytes sniffImageFormat looks at.
inline constexpr std::size_t sniffedBytes = 64;

/// What the first bytes of a file (at least 16 when the file has them) are.
SniffedFormat sniffImageFormat(std::string_view head);

enum class DecodeStatus {
    decoded,     ///< `bitmap` holds the picture
    undecodable, ///< no picture of the sniffed kind, or beyond the size limits
    contentLost, ///< decoded to black although the file's pixels vary
};

struct DecodedImage {
    DecodeStatus status = DecodeStatus::undecodable;
    std::optional<Bitmap> bitmap;
};

/// Decodes the first frame of the open file `fd` with `coder` only, reading
/// from the file. Pictures whose longer side exceeds `maxSide` are scaled down
/// to it (0: no limit but the decoding limits). `fd` stays open and its offset is unspecified after.
DecodedImage decodeImageFile(int fd, const std::string& coder, int maxSide = 0);

/// Reads a PNG file (the page images and thumbnails we wrote ourselves).
std::optional<Bitmap> readPngFile(const std::string& path);

/// True when every pixel, laid on white paper, is black or within a few steps of it.
bool isAllDark(const Bitmap& bitmap);

} // namespace trovix::processing::internal
