#pragma once
// Operations on bitmap images (Magick++ images, our counterpart of the
// platform's bitmap images): resizing, a filter chain that removes colour and
// raises contrast and sharpness, grey conversion, PNG export, and fitting a
// size into bounds. Every operation returns a new image or nothing and leaves
// its input alone; none throws. Any thread, one image per thread at a time.

#include <Magick++.h>

#include <filesystem>
#include <optional>

namespace ula {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

/// A width x height copy (proportions not kept) in the source's colour space
/// and depth, with an alpha channel, scaled with a high-quality (Lanczos)
/// filter. Nothing when the source has no colour space or pixels, or a side is
/// not positive.
std::optional<Magick::Image> resized(const Magick::Image& image, int width, int height);

/// Colour controls with saturation 0 and contrast 1.2 (each channel moved away
/// from mid-grey: (c - 0.5) * 1.2 + 0.5), then sharpening of the brightness with
/// sharpness 0.7 (an unsharp mask; after the first step colour and brightness
/// are one). Nothing when a step fails.
std::optional<Magick::Image> desaturatedAndSharpened(const Magick::Image& image);

/// An 8-bit grey copy of the same size without alpha, the source drawn over
/// black. On failure prints "Fehler beim Erstellen des Graustufen-Kontexts."
/// and gives nothing.
std::optional<Magick::Image> grayscale(const Magick::Image& image);

/// Writes `image` as PNG to `to` (replacing a file there) and prints
/// "Bild erfolgreich als PNG gespeichert unter: " + path. Prints
/// "Fehler beim Konvertieren des CGImage in PNG-Daten." when it can't be
/// encoded, "Fehler beim Speichern des PNG-Bildes: " + the reason when it can't
/// be written; false in both cases.
bool savePng(const Magick::Image& image, const std::filesystem::path& to);

/// `content` scaled by min(bounds.width / content.width, bounds.height /
/// content.height). A zero content side is a caller error (the result is not finite).
Size aspectFitSize(Size bounds, Size content);

} // namespace ula
