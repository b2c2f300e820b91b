/*
 * Paints a button that eases between idle and hovered, and between resting and pressed, with one
 * animation for each pair. Pointer and press events only give an animation a new target; each step
 * asks for a repaint, and painting turns the two current values into fill, label colour and scale.
 * Colours are looked up while painting, so a style change needs no more than a repaint. The size
 * hint depends on the label and its padding alone, so the animations leave the layout as it is.
 */
#include "Trovix/ui/chrome/PimHoverButton.hpp"

#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace trovix::ui {
namespace {

QColor blend(const QColor& from, const QColor& to, double t) {
    // Alpha is mixed like the colour channels: from 0.4 to 1.0 at t = 0.5 gives 0.7.
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

} // namespace

// 13 points give 16.25, rounded to 16 pixels.
int symbolSide(double pointSize) { return static_cast<int>(std::lround(pointSize * 1.25)); }

PimHoverButton::PimHoverButton(const style::PimStyle& style, HoverButtonLook look, QWidget* parent)
    : QAbstractButton(parent), style(style), buttonLook(look) {
    setAttribute(Qt::WA_Hover);
    hoverFade.setDuration(150);
    hoverFade.setEasingCurve(QEasingCurve::InOutQuad);
    // Equal start and end values give currentValue() a valid resting value, 0 here and 1 for the
    // scale, for paints before the first hover or press.
    hoverFade.setStartValue(0.0);
    hoverFade.setEndValue(0.0);
    pressScale.setDuration(100);
    pressScale.setEasingCurve(QEasingCurve::OutQuad);
    pressScale.setStartValue(1.0);
    pressScale.setEndValue(1.0);
    for (auto* animation : {&hoverFade, &pressScale})
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::pressed, this, [this] {
        pressScale.stop();
        // Starts from the scale reached so far, so a press that comes before the last release has
        // eased back does not jump.
        pressScale.setStartValue(pressScale.currentValue());
        pressScale.setEndValue(0.92);
        pressScale.start();
    });
    connect(this, &QAbstractButton::released, this, [this] {
        pressScale.stop();
        pressScale.setStartValue(pressScale.currentValue());
        pressScale.setEndValue(1.0);
        pressScale.start();
    });
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

void PimHoverButton::setSymbol(std::string name, double pointSize) {
    symbolName = std::move(name);
    symbolPointSize = pointSize;
    updateGeometry();
    update();
}

void PimHoverButton::setHovered(bool value) {
    // Without this check a repeated call would restart the fade.
    if (hovered == value) return;
    hovered = value;
    hoverFade.stop();
    // A pointer that leaves while the fade stands at 0.6 fades from 0.6 to 0, not from 1.
    hoverFade.setStartValue(hoverFade.currentValue());
    hoverFade.setEndValue(hovered ? 1.0 : 0.0);
    hoverFade.start();
}

ula::viewmodels::Color PimHoverButton::activeColor() const {
    return buttonLook.activeColor.value_or(style.primaryOrLabel());
}

ula::viewmodels::Color PimHoverButton::inactiveColor() const {
    return buttonLook.inactiveColor.value_or(style.secondary());
}

QSize PimHoverButton::labelSize() const {
    if (!symbolName.empty()) return {symbolSide(symbolPointSize), symbolSide(symbolPointSize)};
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

QSize PimHoverButton::sizeHint() const {
    const QSize label = labelSize();
    // A 16 by 16 symbol asks for 28 by 24 with a background.
    return buttonLook.showBackground ? label + QSize(12, 8) : label;
}

void PimHoverButton::enterEvent(QEnterEvent*) { setHovered(true); }

void PimHoverButton::leaveEvent(QEvent*) { setHovered(false); }

void PimHoverButton::paintLabel(QPainter& p, const QRectF& area, const QColor& color) const {
    if (!symbolName.empty()) {
        const int side = symbolSide(symbolPointSize);
        const QPixmap symbol = ula::views::symbolPixmap(symbolName, side, color, devicePixelRatioF());
        p.drawPixmap(QPointF(area.center().x() - side / 2.0, area.center().y() - side / 2.0), symbol);
        return;
    }
    p.setPen(color);
    p.setFont(font());
    p.drawText(area, Qt::AlignCenter, text());
}

void PimHoverButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double hover = hoverFade.currentValue().toDouble();
    const double scale = pressScale.currentValue().toDouble();
    // Moving the centre to the origin and back makes the scale act around the button's middle: at
    // 0.92 a point 50 pixels from it is drawn 46 away.
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.scale(scale, scale);
    p.translate(-(rect().center() + QPointF(0.5, 0.5)));

    const QColor active = ula::views::toQColor(activeColor());
    if (buttonLook.showBackground && hover > 0) {
        QColor fill = active;
        // Replaces the active colour's own alpha; half-way through the fade it is 0.05.
        fill.setAlphaF(0.1 * hover);
        QPainterPath shape;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (buttonLook.circleBackground) {
            // The shorter side sets the diameter: a 40 by 28 button has a 39 by 27 box and a
            // circle of 27.
            const double side = std::min(box.width(), box.height());
            shape.addEllipse(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side));
        } else {
            shape.addRoundedRect(box, 5, 5);
        }
        p.fillPath(shape, fill);
    }
    QColor label = blend(ula::views::toQColor(inactiveColor()), active, hover);
    if (!isEnabled()) label.setAlphaF(label.alphaF() * 0.5);
    paintLabel(p, rect(), label);
}

} // namespace trovix::ui
