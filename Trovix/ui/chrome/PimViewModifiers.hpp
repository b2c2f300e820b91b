#pragma once
// The application style's primary and secondary looks for any widget. They
// set only the palette roles below, so everything else keeps what the
// enclosing widget gives, and they follow every later change of the style.
//
//   look       text roles                       Highlight (tint)   Link (accent)   opacity
//   primary    primary, when the style has one  tint               tint            unchanged
//   secondary  secondary                        tintInactive       tint            0.5
//
// Main thread. The look lasts as long as the widget.

#include "TrovixGlobal/style/PimStyle.hpp"

class QWidget;

namespace trovix::ui {

void applyPimPrimary(QWidget* widget, const PimStyle& style);
void applyPimSecondary(QWidget* widget, const PimStyle& style);

} // namespace trovix::ui
