/*
 * Draws one symbol at a scale that an animation drives. A click sets the pressed state, runs the
 * action and schedules the release; setPressed retargets the animation, whose value changes
 * trigger repaints, and paintEvent reads the current value as its scale factor.
 */
#include "UlaViews/ImageButton.hpp"

#include "UlaViews/ButtonAction.hpp"

#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QPainter>
#include <QPointer>

namespace ula::views {

ImageButton::ImageButton(std::string image, viewmodels::Color color, std::optional<QFont> font,
                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), image(std::move(image)), color(color),
      action(ula::views::requireAction(std::move(action), "ImageButton")) {
    if (font) setFont(*font);
    setCursor(Qt::PointingHandCursor);
    scaling.setDuration(200);
    scaling.setEasingCurve(QEasingCurve::InOutQuad);
    // Equal start and end values give the animation a current value of 1.0, so painting before the
    // first click shows the full size.
    scaling.setStartValue(1.0);
    scaling.setEndValue(1.0);
    connect(&scaling, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, &ImageButton::handleClick);
}

int ImageButton::symbolSize() const { return QFontMetrics(font()).height() + 4; }

QSize ImageButton::sizeHint() const { return {symbolSize() + 4, symbolSize() + 4}; }

void ImageButton::handleClick() {
    setPressed(true);
    action();
    // The button may be destroyed before the 0.2 s are over; the guarded pointer is then null and
    // the release is skipped.
    QPointer<ImageButton> self(this);
    runOnMainQueue(0.2, false, [self] {
        if (self) self->setPressed(false);
    });
}

void ImageButton::setPressed(bool value) {
    if (pressed == value) return;
    pressed = value;
    // A running animation is taken over at its present value, so a release arriving at 0.75 grows
    // from there instead of jumping to 0.7.
    const double from = scaling.state() == QAbstractAnimation::Running ? scaling.currentValue().toDouble()
                                                                       : (pressed ? 1.0 : 0.7);
    scaling.stop();
    scaling.setStartValue(from);
    scaling.setEndValue(pressed ? 0.7 : 1.0);
    scaling.start();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double factor = scaling.currentValue().toDouble();
    const int side = symbolSize();
    const QPixmap symbol = symbolPixmap(image, side, toQColor(color), devicePixelRatioF());
    // The origin moves to the middle before scaling, so the symbol shrinks towards its centre and
    // not towards the top left corner.
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.scale(factor, factor);
    p.drawPixmap(QPointF(-side / 2.0, -side / 2.0), symbol);
}

} // namespace ula::views
