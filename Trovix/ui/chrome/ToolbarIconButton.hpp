#pragma once
// ToolbarIconButton: the symbol button of the toolbar's content (the sidebar
// toggle, the detail controls): a symbol at a given size in the hover style
// with its background, a tool tip when one is given, and the style's primary
// colour as active colour when the button is marked active. Main thread.

#include "Trovix/ui/chrome/PimHoverButton.hpp"

#include <functional>
#include <optional>
#include <string>

namespace trovix::ui {

class ToolbarIconButton : public PimHoverButton {
    Q_OBJECT
public:
    /// `fontSize` is the symbol's point size (callers pass the list font size
    /// plus 3); `help` is the English tool tip, translated when a translation
    /// is installed.
    ToolbarIconButton(const style::PimStyle& style, std::string icon, double fontSize, std::optional<std::string> help,
                      bool isActive, std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace trovix::ui
