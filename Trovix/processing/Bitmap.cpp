// Bitmap — see Bitmap.hpp.
#include "Trovix/processing/Bitmap.hpp"

#include <cstddef>

namespace trovix::processing {

Bitmap Bitmap::white(int width, int height) {
    Bitmap bitmap;
    if (width <= 0 || height <= 0) return bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
    return bitmap;
}

} // namespace trovix::processing
