#pragma once
// Operations on interface images: a monochrome copy and the 32-bit average
// hash. Each returns a new image or value and leaves its input alone. Any
// thread (QImage only, no widgets).

#include <QImage>

#include <cstdint>
#include <optional>

namespace ula::views {

/// A grey copy of `image` at its own size: every pixel becomes its luminance
/// (Rec. 709 weights), alpha kept. A null image when `image` is null.
QImage monochrome(const QImage& image);

/// The average hash: the image scaled (proportions not kept) to 8 x 8, made
/// monochrome, each pixel's brightness b in 0...1 taken as floor(b * 255); a
/// pixel at or above the integer average of all 64 sets its bit. The 32-bit
/// result holds the top four rows: pixel i (row i / 8 from the top, column
/// i % 8) sets bit i; the comparisons of the lower rows have no bit and are
/// dropped. Nothing for a null image.
std::optional<std::uint32_t> averageHash(const QImage& image);

} // namespace ula::views
