#pragma once
// PNG encoding on libpng, private to processing: page images and thumbnails
// are written with it (one pass over 8-bit rows, no 16-bit pixel cache, so a
// page costs a fraction of what an image library's general writer does).
//
// Opaque bitmaps are written as RGB, others as RGBA; rows are filtered with
// the fast filters (none, sub, up), which suit pages of text and scans. Any
// thread; never throws.

#include "Trovix/processing/Bitmap.hpp"

#include <optional>
#include <string>

namespace trovix::processing::internal {

/// PNG bytes of `bitmap` with the given zlib level (0 fastest … 9 smallest);
/// nullopt for an empty bitmap or when encoding fails.
std::optional<std::string> encodePng(const Bitmap& bitmap, int zlibLevel = 6);

/// The zlib level for a platform-style PNG compression factor between 0
/// (smallest file) and 1 (least compression).
int zlibLevelForCompressionFactor(double factor);

} // namespace trovix::processing::internal
