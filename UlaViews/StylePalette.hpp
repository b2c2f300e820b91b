#pragma once
// The bridge from the style model to Qt: colours as QColor, the palette built
// from a style, and an application that follows its style.
//
// Palette roles (for the Fusion style): Window = background, Base =
// tertiaryBackground, AlternateBase = secondaryBackground, text roles =
// primary (or the look's usual text colour), PlaceholderText = secondary,
// Highlight and Link = tint, disabled text and placeholder =
// secondaryDisabled, disabled Base = background (a disabled field lies flat),
// and the frame shades derived from the button colour. Main thread.

#include "UlaViewModels/UlaStyle.hpp"

#include <QColor>
#include <QPalette>

class QApplication;

namespace ula::views {

QColor toQColor(const viewmodels::Color& color);
viewmodels::Color fromQColor(const QColor& color);

QPalette paletteFor(const viewmodels::UlaStyle& style);

/// Dark when the palette's window colour is dark.
viewmodels::ColorScheme colorSchemeOf(const QPalette& palette);

/// The outline of check boxes, radio buttons and text fields in `palette`:
/// the mix of the field colour (Base) and the text colour nearest to the
/// field colour that keeps outlineContrast (ColorHelpers.hpp) against the
/// field and the window.
QColor outlineFor(const QPalette& palette);

/// Gives the application the Fusion style (with outlineFor() outlines) and
/// the palette of `style`, and builds the palette again after the style
/// changes (once per burst of changes, on the next turn of the event loop),
/// applying every style sheet again after it. Lasts as long as the style.
void followStyle(QApplication& application, viewmodels::UlaStyle& style);

} // namespace ula::views
