#pragma once
// Between our Bitmap and leptonica's Pix, private to processing.

#include "Trovix/processing/Bitmap.hpp"

#include <memory>
#include <optional>

struct Pix;

namespace trovix::processing::internal {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

/// A 32-bit RGBA Pix of `bitmap`; nullptr when it can't be allocated.
PixPtr toPix(const Bitmap& bitmap);
/// The pixels of any Pix (colour-mapped, gray, binary, RGB, RGBA) as a Bitmap.
std::optional<Bitmap> fromPix(Pix* pix);

} // namespace trovix::processing::internal
