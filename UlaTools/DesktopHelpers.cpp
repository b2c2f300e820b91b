/*
 * Decides from its extension alone whether a file counts as an image.
 */
#include "UlaTools/DesktopHelpers.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace ula {

bool isImageFileExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> known = {"jpg", "jpeg", "png",  "gif",
                                                              "bmp", "tiff", "webp", "heic"};
    std::string lower(extension);
    // Only A to Z are folded, by hand, so the result doesn't depend on the C locale and bytes of
    // other letters pass unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return std::find(known.begin(), known.end(), lower) != known.end();
}

} // namespace ula
