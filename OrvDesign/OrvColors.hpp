#pragma once
// The in-house kit's design tokens: one colour per token in the light and the
// dark look, and the text roles with their fonts. A widget's look is the one
// of its palette (dark when the window colour is dark), so the tokens follow
// the application's Light/Dark choice. Main thread.

#include <QColor>
#include <QFont>
#include <QPalette>

namespace orv::ui {

enum class OrvColor {
    brand,
    onBrand,
    surfaceElev,
    border,
    focus,
    text,
    textMuted,
    textFaint,
    cSuccess,
    cWarning,
    cDanger
};

/// The token's colour in the light or the dark look.
QColor orvColor(OrvColor token, bool dark);
/// The token's colour in the look of `palette`.
QColor orvColor(OrvColor token, const QPalette& palette);
/// Whether `palette` is a dark look.
bool orvIsDark(const QPalette& palette);

enum class OrvTextRole { display, h2, h3, body, small, kicker };

/// `base` with the size and weight of the role (the kicker in capitals).
QFont orvFont(OrvTextRole role, const QFont& base);

} // namespace orv::ui
