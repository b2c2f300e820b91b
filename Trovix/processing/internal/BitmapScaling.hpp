#pragma once
// Resampling of bitmaps on leptonica, private to processing.

#include "Trovix/processing/Bitmap.hpp"

#include <optional>

namespace trovix::processing::internal {

/// `bitmap` resampled to exactly width × height; a reduction averages the
/// source pixels (area mapping), so thin strokes survive a page shrunk to a
/// thumbnail. nullopt for an empty bitmap or size. Any thread.
std::optional<Bitmap> scaled(const Bitmap& bitmap, int width, int height);

} // namespace trovix::processing::internal
