// Resampling on leptonica — see BitmapScaling.hpp.
#include "Trovix/processing/internal/BitmapScaling.hpp"

#include "Trovix/processing/internal/LeptonicaPix.hpp"

#include <leptonica/allheaders.h>

namespace trovix::processing::internal {

std::optional<Bitmap> scaled(const Bitmap& bitmap, int width, int height) {
    // leptonica takes a zero side to mean "keep the proportions", so zero is refused here.
    if (bitmap.empty() || width <= 0 || height <= 0) return std::nullopt;
    auto pix = toPix(bitmap);
    if (!pix) return std::nullopt;
    PixPtr result(pixScaleToSize(pix.get(), width, height));
    if (!result) return std::nullopt;
    // fromPix reads alpha only from a Pix marked with four samples; a result marked with three
    // would come back fully opaque.
    pixSetSpp(result.get(), 4);
    return fromPix(result.get());
}

} // namespace trovix::processing::internal
