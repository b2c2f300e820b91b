/*
 * Chooses between the inherited hover drawing and two bordered forms, and asks the style again at
 * each paint, so a switch of filled buttons shows at the next repaint. That switch leaves the size
 * hint unchanged, since both bordered forms share one padding and borderless is fixed at
 * construction. The symbol is drawn by the base class in all forms.
 */
#include "Trovix/ui/chrome/PimImageButton.hpp"

#include "UlaViews/ButtonAction.hpp"

#include "Trovix/ui/chrome/PimButton.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace trovix::ui {

PimImageButton::PimImageButton(const style::PimStyle& style, std::string icon, bool borderless,
                               std::optional<ula::viewmodels::Color> foregroundColor, bool circleBackground,
                               std::function<void()> action, double fontSize, QWidget* parent)
    : PimHoverButton(style, {std::nullopt, std::nullopt, true, circleBackground}, parent), borderless(borderless),
      foreground(foregroundColor) {
    setSymbol(std::move(icon), fontSize);
    connect(this, &QAbstractButton::clicked, this,
            [action = ula::views::requireAction(std::move(action), "PimImageButton")] { action(); });
}

PimImageButton::Form PimImageButton::form() const {
    if (borderless) return Form::hover;
    return style.buttonBackgroundEnabled() ? Form::filled : Form::plain;
}

std::optional<ula::viewmodels::Color> PimImageButton::symbolColor() const {
    return foreground ? foreground : style.primary();
}

QSize PimImageButton::sizeHint() const {
    // A 13 point symbol is 16 pixels wide, so the bordered button asks for 36 by 26.
    return form() == Form::hover ? PimHoverButton::sizeHint() : labelSize() + QSize(20, 10);
}

void PimImageButton::paintEvent(QPaintEvent* event) {
    const Form shape = form();
    if (shape == Form::hover) {
        PimHoverButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    if (shape == Form::filled) {
        paintProminentFace(p, rect(), ula::views::toQColor(style.buttonBackground()), isDown(), isEnabled());
    } else {
        QStyleOptionButton option;
        option.initFrom(this);
        // initFrom() does not carry the button's pressed state, so it is added here.
        if (isDown()) option.state |= QStyle::State_Sunken;
        p.drawControl(QStyle::CE_PushButtonBevel, option);
    }
    const auto color = symbolColor();
    paintLabel(p, rect(), color ? ula::views::toQColor(*color) : palette().color(QPalette::ButtonText));
}

} // namespace trovix::ui
