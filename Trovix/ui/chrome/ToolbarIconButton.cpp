/*
 * Builds a hover button from a symbol and an action, leaving the hover behaviour to the base class
 * and adding the active colour, the optional tool tip and the click connection.
 */
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"

#include "UlaViews/Accessibility.hpp"
#include "UlaViews/ButtonAction.hpp"

#include <QCoreApplication>

namespace trovix::ui {

ToolbarIconButton::ToolbarIconButton(const style::PimStyle& style, std::string icon, double fontSize,
                                     std::optional<std::string> help, bool isActive, std::function<void()> action,
                                     QWidget* parent)
    : PimHoverButton(
          style, {isActive ? std::optional(style.primaryOrLabel()) : std::nullopt, std::nullopt, true, false}, parent) {
    setSymbol(std::move(icon), fontSize);
    if (help) ula::views::setHelp(this, QCoreApplication::translate("Trovix", help->c_str()));
    // requireAction runs while the lambda is being built, so an empty action throws here in the
    // constructor and not at the first click.
    connect(this, &QAbstractButton::clicked, this,
            [action = ula::views::requireAction(std::move(action), "ToolbarIconButton")] { action(); });
}

} // namespace trovix::ui
