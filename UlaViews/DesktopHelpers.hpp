#pragma once
// Desktop helpers that need the window system: the main screen's geometry and
// saving an interface image as a JPEG file. Main thread.

#include <QImage>
#include <QRectF>

#include <filesystem>
#include <optional>

namespace ula::views {

/// The primary screen's geometry in device-independent pixels, in global
/// screen coordinates; an empty rectangle at (0, 0) when there is no screen.
QRectF mainScreenFrame();

/// (0, 0, width * scale, height * scale) of the primary screen, scale being its
/// device pixel ratio; an empty rectangle when there is no screen.
QRectF mainScreenPixelSize();

/// Writes `image` as a JPEG of quality 50 to `to`, replacing a file there. Without
/// a target the file is documentsDirectory()/"image_<seconds since 1970>.jpg",
/// the seconds written as the shortest decimal that reads back as the same
/// double. A null image returns silently; failures are printed
/// ("Failed to create JPEG representation", "Error saving image: ...").
void saveJpeg(const QImage& image, const std::optional<std::filesystem::path>& to = std::nullopt);

} // namespace ula::views
