/*
 * Paints a pulsing icon from two independent values: the looping animation, which gives scale and
 * opacity, and fadeOut, which dims the result further. Showing the widget starts the loop from its
 * beginning and hiding it stops the loop, so a hidden icon causes no repaints from the pulse.
 */
#include "Trovix/ui/chrome/ContentViewTrvxIcon.hpp"

#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QPainter>

#include <cmath>

namespace trovix::ui {
namespace {
constexpr int iconSide = 100;
}

ContentViewTrvxIcon::ContentViewTrvxIcon(const style::PimStyle& style, QWidget* parent)
    : QWidget(parent), style(style) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(iconSide + 10, iconSide + 10);
    pulse.setDuration(1600);
    pulse.setStartValue(0.0);
    pulse.setKeyValueAt(0.5, 1.0);
    pulse.setEndValue(0.0);
    pulse.setLoopCount(-1);
    connect(&pulse, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

void ContentViewTrvxIcon::setInitOpacity(double value) {
    fadeOut = value;
    update();
}

double ContentViewTrvxIcon::pulseProgress() const {
    // The easing is applied here because a curve on the animation would span the whole loop
    // instead of each half. At 0.2 s the raw value 0.25 eases to 0.125, giving scale 1.00625 and
    // opacity 0.96875.
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(pulse.currentValue().toDouble());
}

double ContentViewTrvxIcon::pulseScale() const { return 1.0 + 0.05 * pulseProgress(); }
double ContentViewTrvxIcon::pulseOpacity() const { return 1.0 - 0.25 * pulseProgress(); }

void ContentViewTrvxIcon::showEvent(QShowEvent*) { pulse.start(); }
void ContentViewTrvxIcon::hideEvent(QHideEvent*) { pulse.stop(); }

void ContentViewTrvxIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(pulseOpacity() * (1.0 - fadeOut));
    const int side = static_cast<int>(std::lround(iconSide * pulseScale()));
    const QPixmap icon =
        ula::views::symbolPixmap("TrovixIcon", side, ula::views::toQColor(style.tint()), devicePixelRatioF());
    p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), icon);
}

} // namespace trovix::ui
