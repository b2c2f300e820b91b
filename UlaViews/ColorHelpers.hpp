#pragma once
// Interface colours shared by the reusable views: the background colours of
// the current palette, translucent blacks, and colours written as hex text.
//
// The three background colours are read from the application palette at each
// call, so they follow a switch between light and dark appearance. Main thread.

#include <QColor>

#include <cstdint>
#include <string_view>

namespace ula {

/// The palette's window background.
QColor windowBackground();
/// The background behind pages and documents (the palette's mid tone) at opacity 0.5.
QColor underPageBackground();
/// The background of controls and editable fields (the palette's base colour).
QColor controlBackground();
/// Black at opacity 0.2.
QColor faintBlack();
/// Black with opacity alpha / 255.
QColor black(std::uint8_t alpha);

/// A colour from hex text: characters other than letters and digits are
/// trimmed from both ends ("#", spaces), then the hex number at the start is
/// read and the trimmed length decides its form: 8 AARRGGBB, 6 RRGGBB,
/// 3 RGB (each digit * 17); any other length gives opaque black. sRGB.
QColor colorFromHex(std::string_view hex);

} // namespace ula
