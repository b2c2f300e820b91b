#pragma once
// Raster decoding, scaling and PNG encoding, private to processing: leptonica
// decodes PNG, TIFF, GIF, BMP and WebP and scales; Magick++ decodes the other
// formats (and what leptonica refuses) and encodes PNG.
//
// Outside files are decoded only by the coder their leading bytes name, out of
// a fixed list of raster formats (sniffImageFormat); ImageMagick never guesses
// a coder itself, so a mislabelled file can't reach a script-like coder (MVG,
// MSL, SVG, PostScript). PostScript is recognised here but decoded only by the
// Ghostscript runner (GhostscriptRaster.hpp).
//
// Every function is safe on any thread and never throws: a failure is nullopt.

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

/// What the first bytes of a file (at least 16 when the file has them) are.
SniffedFormat sniffImageFormat(std::string_view head);

/// Decodes the first frame of `bytes` with `coder` only. Images whose longer
/// side exceeds `maxSide` are scaled down to it inside ImageMagick before the
/// pixels are copied out (0: no limit).
std::optional<Bitmap> decodeImage(std::string_view bytes, const std::string& coder, int maxSide = 0);

/// Reads a PNG file (the page images and thumbnails we wrote ourselves).
std::optional<Bitmap> readPngFile(const std::string& path);

/// PNG bytes of `bitmap` with the given zlib level (0 fastest … 9 smallest).
std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel = 6);

/// `bitmap` resampled to exactly width × height with a high-quality filter.
std::optional<Bitmap> scaled(const Bitmap& bitmap, int width, int height);

/// The zlib level for a platform-style PNG compression factor between 0
/// (smallest file) and 1 (least compression).
int zlibLevelForCompressionFactor(double factor);

} // namespace trovix::processing::internal
