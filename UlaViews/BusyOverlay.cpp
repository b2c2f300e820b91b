/*
 * Stacks a cover with an indicator over a content widget and switches both between idle and
 * loading. setLoading changes the content at once but only starts the cover's fade; the handler of
 * the fade's end then reads `loading` to decide whether the cover goes.
 */
#include "UlaViews/BusyOverlay.hpp"

#include "UlaViews/BusyIndicatorView.hpp"

#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QStackedLayout>

namespace ula::views {

BusyOverlay::BusyOverlay(QWidget* content, viewmodels::Color tintColor, double scale, QWidget* parent)
    : QWidget(parent), wrapped(content), cover(new QWidget), spinner(new BusyIndicatorView(tintColor, scale)) {
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(cover); // the cover first, so it lies above the content
    stack->addWidget(content);
    auto* centre = new QGridLayout(cover);
    centre->addWidget(spinner, 0, 0, Qt::AlignCenter);
    auto* opacity = new QGraphicsOpacityEffect(cover);
    cover->setGraphicsEffect(opacity);
    fade.setTargetObject(opacity);
    fade.setPropertyName("opacity");
    fade.setDuration(500);
    fade.setEasingCurve(QEasingCurve::InOutQuad);
    // The fade in ends here too, and the cover must stay then.
    connect(&fade, &QPropertyAnimation::finished, this, [this] {
        if (!loading) cover->hide();
    });
    cover->hide();
}

// During the fade out the cover is still visible but `loading` is already false, so this gives
// null.
BusyIndicatorView* BusyOverlay::indicator() const { return cover->isVisible() && loading ? spinner : nullptr; }

void BusyOverlay::setLoading(bool value) {
    if (loading == value) return;
    loading = value;
    wrapped->setEnabled(!loading);
    // The widget owns its effect and deletes it when another or null is set, so each loading needs
    // a new blur.
    wrapped->setGraphicsEffect(loading ? [] {
        auto* blur = new QGraphicsBlurEffect;
        blur->setBlurRadius(5);
        return blur;
    }() : nullptr);
    // A fading cover lets clicks through to the content.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents, !loading);
    fade.stop();
    fade.setStartValue(loading ? 0.0 : 1.0);
    fade.setEndValue(loading ? 1.0 : 0.0);
    if (loading) cover->show();
    cover->raise();
    fade.start();
}

BusyOverlay* busy(QWidget* content, viewmodels::Color tintColor, double scale) {
    // The overlay starts without a parent; the caller owns it until a layout or parent takes it.
    return new BusyOverlay(content, tintColor, scale);
}

} // namespace ula::views
