#pragma once
// Interface colours shared by the reusable views: the background colours of
// the current palette, translucent blacks, colours written as hex text, the
// status colours of a look, and the contrast of two colours with the mixes
// that reach a given one.
//
// The three background colours are read from the application palette at each
// call, so they follow a switch between light and dark appearance. Main thread.

#include <QColor>

class QPalette;

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace ula::views {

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

/// A status colour (statusColors in Color.hpp).
enum class StatusColor { green, orange, red };
/// `which` in the look of `palette`: the dark one when its window is dark.
QColor statusColor(StatusColor which, const QPalette& palette);
/// The same in the application palette (the look in force).
QColor statusColor(StatusColor which);

/// `color` as a text on `surface` in the look of `palette`: `color` itself
/// when it reads there (textContrast, below), else the nearest mix of it
/// with the palette's text colour that does.
QColor readableOn(const QColor& color, const QColor& surface, const QPalette& palette);

/// The least contrast a text keeps against its background, and an outline
/// of a control (a check box, a field) against the field and the window (the
/// minimums of the web's accessibility guidelines).
inline constexpr double textContrast = 4.5;
inline constexpr double outlineContrast = 3.0;

/// The contrast ratio of two colours (1 to 21), from their relative
/// luminance as the web's accessibility guidelines define it; alpha is
/// ignored.
double contrastRatio(const QColor& a, const QColor& b);

/// `from` mixed with `to`: `share` 0 is `from`, 1 is `to`.
QColor mixed(const QColor& from, const QColor& to, double share);

/// The colour nearest to `from` on the way from `from` to `to` (in steps of
/// a twentieth) whose contrast against each of `backgrounds` reaches
/// `minimumContrast`; `to` when none does.
QColor nearestReaching(const QColor& from, const QColor& to, std::initializer_list<QColor> backgrounds,
                       double minimumContrast);

} // namespace ula::views
