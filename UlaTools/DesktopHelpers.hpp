#pragma once
// Small desktop helpers without a window: the test for common image file
// extensions. No state; any thread.

#include <string_view>

namespace ula {

/// True for jpg, jpeg, png, gif, bmp, tiff, webp and heic in any letter case,
/// without a leading dot ("tif" is not in the list).
bool isImageFileExtension(std::string_view extension);

} // namespace ula
