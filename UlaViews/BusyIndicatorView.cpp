/*
 * Paints three turning arcs, driven by two animations. One loops over a common period and gives
 * paintEvent the time from which it derives each ring's angle; the other runs once per showing and
 * gives the opacity. Their value changes ask for repaints, and showEvent and hideEvent start and
 * stop both together.
 */
#include "UlaViews/BusyIndicatorView.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QPainter>

#include <cmath>

namespace ula::views {
namespace {

struct Ring {
    double arc, opacity, lineWidth, side, period;
    int direction;
};
constexpr Ring rings[] = {
    {0.75, 0.75, 4, 100, 1.0, +1},
    {0.5, 0.5, 8, 100 - 16 - 2, 1.5, -1},
    {0.25, 0.25, 16, 100 - 16 - 2 - 32 - 2, 3.0, +1},
};
// In 3 s the rings make 3, 2 and 1 turns, so the restart of the loop shows no jump. A new ring's
// period must divide 3 s as well.
constexpr int periodMs = 3000; // each ring turns a whole number of times in it

} // namespace

BusyIndicatorView::BusyIndicatorView(viewmodels::Color tintColor, double scale, QWidget* parent)
    : QWidget(parent), tint(tintColor), factor(scale) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turning.setStartValue(0);
    turning.setEndValue(periodMs);
    turning.setDuration(periodMs);
    turning.setLoopCount(-1);
    fading.setStartValue(0.0);
    fading.setEndValue(1.0);
    fading.setDuration(250);
    fading.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&turning, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&fading, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void BusyIndicatorView::setTintColor(viewmodels::Color color) {
    if (tint == color) return;
    tint = color;
    update();
}

// At scale 0.5 this gives 50 + 1 = 51.
QSize BusyIndicatorView::sizeHint() const {
    // The outer ring's stroke reaches half its width beyond its side.
    const int side = static_cast<int>(std::ceil(100 * factor + 4 * factor * factor));
    return {side, side};
}

void BusyIndicatorView::showEvent(QShowEvent*) {
    turning.start();
    fading.start();
}

void BusyIndicatorView::hideEvent(QHideEvent*) {
    turning.stop();
    fading.stop();
}

void BusyIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fading.state() == QAbstractAnimation::Running ? fading.currentValue().toDouble() : 1.0);
    // QRect::center() is a whole pixel: for a side of 51 it is 25, and the added half gives the
    // true middle, 25.5.
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.scale(factor, factor);
    const double seconds = turning.currentTime() / 1000.0;
    for (const Ring& ring : rings) {
        const double side = ring.side * factor;
        const double turns = isAnimating() ? seconds / ring.period : 0;
        // Without save and restore, each ring's rotation would add to the one before.
        p.save();
        // Only the fraction of a turn counts: at 2.25 s the middle ring has made 1.5 turns and
        // stands at -180 degrees.
        p.rotate(ring.direction * 360.0 * (turns - std::floor(turns)));
        QColor color = toQColor(tint);
        color.setAlphaF(color.alphaF() * ring.opacity);
        QPen pen(color, ring.lineWidth * factor, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.setPen(pen);
        // From three o'clock, clockwise on screen.
        p.drawArc(QRectF(-side / 2, -side / 2, side, side), 0, static_cast<int>(-ring.arc * 360 * 16));
        p.restore();
    }
}

} // namespace ula::views
