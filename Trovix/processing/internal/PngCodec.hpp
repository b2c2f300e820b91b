#pragma once
// PNG encoding on libpng, private to processing: page images and thumbnails
// are written with it (one pass over 8-bit rows, no 16-bit pixel cache, so a
// page costs a fraction of what an image library's general writer does).
// And a reader for pictures too large to decode whole: it reads one row at a
// time and averages the rows into the smaller picture as they come.
//
// Opaque bitmaps are written as RGB, or as 8-bit gray when every pixel is
// gray (a third of the bytes for scans and pages of text), others as RGBA;
// every form reads back to the same pixels. Rows are filtered with
// the fast filters (none, sub, up), which suit pages of text and scans. Any
// thread; never throws.

#include "Trovix/processing/Bitmap.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace trovix::processing::internal {

/// PNG bytes of `bitmap` with the given zlib level (0 fastest … 9 smallest);
/// nullopt for an empty bitmap or when encoding fails.
std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel = 6);

/// Pictures above this many pixels are not read at all: reading one costs
/// time in proportion to its size even when little of it is kept.
inline constexpr std::uint64_t maxStreamedPngPixels = 1ull << 30;

/// The PNG file open at `fd` (read from its start), scaled down in proportion
/// (area averaging) until its longer side is at most `maxSide` and it has at
/// most `maxPixels` pixels. Memory: the scaled picture and a few rows, however
/// large the file's picture. nullopt for interlaced files (whose rows come in
/// seven passes), pictures above maxStreamedPngPixels and anything libpng
/// can't read. `fd` stays open, its offset unspecified.
std::optional<Bitmap> decodePngScaled(int fd, int maxSide, std::uint64_t maxPixels);

} // namespace trovix::processing::internal
