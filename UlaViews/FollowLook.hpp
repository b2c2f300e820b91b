#pragma once
// Widgets that colour themselves from the look in force (a text colour of
// the style, a style sheet with its colours, a symbol drawn in a colour)
// take those colours through these helpers instead of once at
// construction, so a change of look while they are on screen reaches them.
// A new look reaches every widget as an application palette change (the
// palette follows the style, StylePalette.hpp); the helpers run their work
// now and again on every palette change of the widget, for as long as the
// widget lives. Main thread.

#include "UlaViews/ColorHelpers.hpp"

#include <QColor>
#include <QString>

#include <functional>
#include <string>

class QLabel;
class QPalette;
class QWidget;

namespace ula::views {

/// Runs `apply` now and again after every palette change that reaches `widget`.
void followLook(QWidget* widget, std::function<void()> apply);

/// Sets the text roles (WindowText, Text, ButtonText) of `palette`'s enabled
/// states (active and inactive) to `color`. A widget given the palette keeps
/// the disabled text colour it inherits, so it looks disabled when it is.
void setEnabledTextColor(QPalette& palette, const QColor& color);

/// Gives `widget` a palette of its own that sets only the enabled text roles
/// to `color()` (replacing the roles it set before; everything else is
/// inherited), now and after every change of look.
void followTextColor(QWidget* widget, std::function<QColor()> color);

/// `widget`'s style sheet becomes `sheet()`, now and after every change of look.
void followStyleSheet(QWidget* widget, std::function<QString()> sheet);

/// `widget`'s text is drawn in the status colour `which` (ColorHelpers.hpp)
/// of the look in force, now and after every change of look. It is set as
/// the widget's style sheet, which wins over a text colour its palette has.
void followStatusColor(QWidget* widget, StatusColor which);

/// `label` shows the symbol `name` (SymbolIcons.hpp), `size` pixels square,
/// drawn in `color()`, now and after every change of look.
void followSymbol(QLabel* label, std::string name, int size, std::function<QColor()> color);

} // namespace ula::views
