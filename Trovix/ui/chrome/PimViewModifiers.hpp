#pragma once
// The application style's primary and secondary looks for any widget. They
// set only the palette roles below, so everything else keeps what the
// enclosing widget gives, and they follow every later change of the style.
//
//   look       text roles (enabled states)      Highlight (tint)   Link (accent)   opacity
//   primary    primary, when the style has one  tint               tint            unchanged
//   secondary  secondary, faded (below)         tintInactive       tint            0.5 for a symbol
//
// The secondary text colour is the secondary colour half-way faded towards
// the background, or less where that would no longer read (a contrast of
// 4.5:1 against the background); a label or button that shows only a symbol
// is drawn at half opacity instead. A disabled widget keeps the look's
// disabled text colour.
// Main thread. The look lasts as long as the widget.

#include "TrovixStyle/PimStyle.hpp"

class QWidget;

namespace trovix::ui {

void applyPimPrimary(QWidget* widget, const style::PimStyle& style);
void applyPimSecondary(QWidget* widget, const style::PimStyle& style);

} // namespace trovix::ui
