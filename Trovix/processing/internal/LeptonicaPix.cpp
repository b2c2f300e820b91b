// Bitmap ↔ Pix — see LeptonicaPix.hpp.
#include "Trovix/processing/internal/LeptonicaPix.hpp"

#include <leptonica/allheaders.h>

namespace trovix::processing::internal {

void PixDeleter::operator()(Pix* pix) const {
    // pixDestroy wants the pointer's address so that it can null it; only this parameter is
    // nulled.
    pixDestroy(&pix);
}

PixPtr toPix(const Bitmap& bitmap) {
    PixPtr pix(pixCreate(bitmap.width, bitmap.height, 32));
    if (!pix) return nullptr;
    pixSetSpp(pix.get(), 4);
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    const auto* in = bitmap.rgba.data();
    for (int y = 0; y < bitmap.height; ++y) {
        // wpl counts 32-bit words, not bytes, so it is added to the word pointer as it is.
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        // `in` runs on across rows, so rgba must hold width × height × 4 bytes without row
        // padding. RGBA 10, 20, 30, 255 becomes 0x0A141EFF.
        for (int x = 0; x < bitmap.width; ++x, in += 4)
            line[x] = (l_uint32(in[0]) << L_RED_SHIFT) | (l_uint32(in[1]) << L_GREEN_SHIFT) |
                      (l_uint32(in[2]) << L_BLUE_SHIFT) | (l_uint32(in[3]) << L_ALPHA_SHIFT);
    }
    return pix;
}

std::optional<Bitmap> fromPix(Pix* source) {
    // The converted Pix is ours to free; `source` stays with the caller.
    PixPtr pix(pixConvertTo32(source));
    if (!pix) return std::nullopt;
    const int width = static_cast<int>(pixGetWidth(pix.get()));
    const int height = static_cast<int>(pixGetHeight(pix.get()));
    if (width <= 0 || height <= 0) return std::nullopt;
    // Without a fourth sample the low byte holds no alpha, so 255 (opaque) is written instead.
    const bool hasAlpha = pixGetSpp(source) == 4;
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Widened before multiplying: 30000 × 30000 × 4 is 3.6 billion, too much for an int.
    bitmap.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    auto* out = bitmap.rgba.data();
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < width; ++x, out += 4) {
            const l_uint32 v = line[x];
            out[0] = static_cast<std::uint8_t>(v >> L_RED_SHIFT);
            out[1] = static_cast<std::uint8_t>(v >> L_GREEN_SHIFT);
            out[2] = static_cast<std::uint8_t>(v >> L_BLUE_SHIFT);
            out[3] = hasAlpha ? static_cast<std::uint8_t>(v >> L_ALPHA_SHIFT) : 255;
        }
    }
    return bitmap;
}

} // namespace trovix::processing::internal
