/*
 * Paints a custom push button and plays a short shrink when it is clicked. A left release leads to
 * press(), which flips the zoomed flag and queues both the action and the return to full size on
 * the main queue. setZoomed() turns the flag into an animation whose current value paintEvent()
 * reads as its scale factor, so the flag gives the target while the animation gives the size on
 * screen.
 */
#include "Trovix/ui/sheets/BigButtonView.hpp"

#include "UlaViews/ButtonAction.hpp"

#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace trovix::ui {

BigButtonView::BigButtonView(const style::PimStyle& style, QString buttonText, std::function<void()> buttonPressed,
                             std::optional<int> buttonWidth, QWidget* parent)
    : QWidget(parent), style(style), buttonText(std::move(buttonText)),
      buttonPressed(ula::views::requireAction(std::move(buttonPressed), "BigButtonView")), buttonWidth(buttonWidth) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(buttonWidth ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont headline = font();
    headline.setBold(true);
    headline.setPixelSize(QFontMetrics(font()).height() + 1);
    setFont(headline);
    scaling.setDuration(100);
    scaling.setEasingCurve(QEasingCurve::OutCubic);
    scaling.setStartValue(1.0);
    scaling.setEndValue(1.0);
    connect(&scaling, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

QSize BigButtonView::sizeHint() const {
    // With a fixed width of 200 the hint is 232 by 82, and the shadow is painted into that
    // padding; without one, the text gets 80 pixels of extra room.
    const int width = buttonWidth ? *buttonWidth + 2 * padding : QFontMetrics(font()).horizontalAdvance(buttonText) + 80;
    return {width, panelHeight + 2 * padding};
}

QSize BigButtonView::minimumSizeHint() const {
    return buttonWidth ? sizeHint() : QSize(QFontMetrics(font()).horizontalAdvance(buttonText) + 24, sizeHint().height());
}

QRect BigButtonView::panelRect() const {
    if (buttonWidth) return {padding, padding, *buttonWidth, panelHeight};
    return {0, padding, width(), panelHeight};
}

void BigButtonView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(panelRect()).adjusted(1, 1, -1, -1);
    const double factor = scaling.currentValue().toDouble();
    p.translate(panel.center());
    p.scale(factor, factor);
    p.translate(-panel.center());

    // A soft shadow of black at 0.33 reaching 6 pixels, under the panel.
    for (int ring = 6; ring > 0; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(panel.adjusted(-ring / 2.0, -ring / 2.0 + 1, ring / 2.0, ring / 2.0 + 1), 8 + ring / 2.0,
                              8 + ring / 2.0);
        // The rings overlap, so their alphas roughly add up under the panel: from 4 for the widest
        // ring to 24 for the narrowest, 84 in all, which is about 0.33 of 255.
        p.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(0.33 * 255 / 6 * (7 - ring) / 3.5)));
    }
    QPainterPath face;
    face.addRoundedRect(panel, 8, 8);
    p.save();
    p.setOpacity(0.8);
    p.fillPath(face, ula::views::toQColor(style.tint()));
    p.restore();
    p.setPen(ula::views::toQColor(style.primaryOrLabel()));
    p.drawText(panel, Qt::AlignCenter, buttonText);
}

void BigButtonView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void BigButtonView::press() {
    setZoomed(!zoomed);
    QPointer<BigButtonView> self(this);
    ula::runOnMainQueue(0.1, false, [self] {
        if (self) self->buttonPressed();
    });
    // The action may have deleted the button by now, so the weak pointer is tested a second time.
    ula::runOnMainQueue(0.15, false, [self] {
        if (self) self->setZoomed(false);
    });
}

void BigButtonView::setZoomed(bool value) {
    if (zoomed == value) return;
    zoomed = value;
    scaling.stop();
    // Starting from the current value lets a click halfway through a dip turn round without a jump
    // in size.
    scaling.setStartValue(scaling.currentValue());
    scaling.setEndValue(zoomed ? 0.8 : 1.0);
    scaling.start();
}

} // namespace trovix::ui
