/*
 * Draws one symbol whose size follows an animated factor. A click flips the pressed state,
 * setPressedState aims the animation at 0.7 or 1.0, and each animation step asks for a repaint
 * that reads the factor. A style change repaints as well, so the tint is read afresh.
 */
#include "Trovix/ui/chrome/AnimatedImageButton.hpp"

#include "UlaViews/ButtonAction.hpp"

#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QPainter>
#include <QPointer>

namespace trovix::ui {
namespace {
constexpr int titleSide = 28; // the title font's symbol size
}

AnimatedImageButton::AnimatedImageButton(const style::PimStyle& style, std::string iconName,
                                         std::function<void()> callback, QWidget* parent)
    : QAbstractButton(parent), style(style), iconName(std::move(iconName)),
      callback(ula::views::requireAction(std::move(callback), "AnimatedImageButton")) {
    setCursor(Qt::PointingHandCursor);
    scaling.setDuration(60);
    scaling.setEasingCurve(QEasingCurve::OutCubic);
    scaling.setStartValue(1.0);
    scaling.setEndValue(1.0);
    connect(&scaling, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        setPressedState(!pressedState);
        // The delayed call can come after the button is gone, for instance when the callback
        // closes its window, so it holds a guarded pointer. If a second click within 0.06 s has
        // already set the state back to false, the call changes nothing.
        QPointer<AnimatedImageButton> self(this);
        ula::runOnMainQueue(0.06, false, [self] {
            if (self) self->setPressedState(false);
        });
        this->callback();
    });
}

QSize AnimatedImageButton::sizeHint() const { return {titleSide + 8, titleSide + 8}; }

void AnimatedImageButton::setPressedState(bool value) {
    if (pressedState == value) return;
    pressedState = value;
    scaling.stop();
    // Starts from the factor reached so far: a release at 0.8 grows from 0.8 to 1.0 without a
    // jump.
    scaling.setStartValue(scaling.currentValue());
    scaling.setEndValue(pressedState ? 0.7 : 1.0);
    scaling.start();
}

void AnimatedImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double factor = scaling.currentValue().toDouble();
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.scale(factor, factor);
    const QPixmap symbol =
        ula::views::symbolPixmap(iconName, titleSide, ula::views::toQColor(style.tint()), devicePixelRatioF());
    p.drawPixmap(QPointF(-titleSide / 2.0, -titleSide / 2.0), symbol);
}

} // namespace trovix::ui
