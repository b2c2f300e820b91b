#pragma once
// The icon table: every symbol name the interface uses, drawn from our own
// SVG files (resources/icons, built in as ":/icons/<file>.svg").
//
// A symbol file is drawn in black and tinted when it is drawn: everything
// opaque takes the colour asked for. Two optional groups give filled symbols
// their cut-outs: the group with id "knockout" is erased from what lies under
// it, and the group with id "overlay" is drawn again on top afterwards (a
// badge on a cleared patch, a check cut out of a filled circle).
//
// Main thread (QtSvg renderers are cached per file).

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string_view>
#include <vector>

namespace ula::views {

/// Every name of the table, in table order.
std::vector<std::string_view> symbolNames();
bool hasSymbol(std::string_view name);

/// The symbol `name` in `color`, `size` device-independent pixels square, for
/// a screen of `devicePixelRatio`. A null pixmap for a name not in the table.
QPixmap symbolPixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio = 1);

/// An icon that draws the symbol in `color` at any size, fainter when
/// disabled. A null icon (and one warning per name) for a name not in the table.
QIcon symbolIcon(std::string_view name, const QColor& color);

/// An icon that draws the symbol in the application palette's `role` as it
/// is when the icon is drawn, so it follows every change of look (a widget
/// showing it repaints then); fainter when disabled.
QIcon symbolIcon(std::string_view name, QPalette::ColorRole role);

} // namespace ula::views
