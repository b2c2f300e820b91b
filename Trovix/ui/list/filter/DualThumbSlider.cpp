/*
 * Connects mouse, keyboard and focus to a DualThumbSliderState and paints the result. A press,
 * drag or key press lets the state clamp the movement; when it returns true, moved() emits both
 * fractions. Values from outside enter through followFractions, which repaints but emits nothing,
 * so handing a reported range back starts no signal loop. The active thumb is kept by the widget,
 * not the state: it selects what the keys move and where the focus ring appears.
 */
#include "Trovix/ui/list/filter/DualThumbSlider.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace trovix::ui::list {

DualThumbSlider::DualThumbSlider(QWidget* parent) : QWidget(parent), accent(palette().color(QPalette::Highlight)) {
    setObjectName("DualThumbSlider");
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void DualThumbSlider::followFractions(double lower, double upper) {
    // The upper thumb first when it moves up, so that a new range above the
    // old one is not cut by the old upper thumb (and the other way round).
    bool changed = false;
    // From 0.1 and 0.2 to 0.6 and 0.8, the upper goes to 0.8 first and the lower then reaches 0.6;
    // in the other order the lower would stop at 0.2.
    if (upper >= state_.upperFraction) {
        changed |= state_.follow(Thumb::upper, upper);
        changed |= state_.follow(Thumb::lower, lower);
    } else {
        changed |= state_.follow(Thumb::lower, lower);
        changed |= state_.follow(Thumb::upper, upper);
    }
    if (changed) update();
}

void DualThumbSlider::setAccentColor(QColor color) {
    accent = color;
    update();
}

QSize DualThumbSlider::sizeHint() const { return {160, 20}; }
QSize DualThumbSlider::minimumSizeHint() const { return {48, 20}; }

void DualThumbSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF area = size();
    const QColor separator = palette().color(QPalette::Mid);

    QPainterPath track;
    track.addRoundedRect(DualThumbSliderState::trackRect(area), 2, 2);
    p.fillPath(track, separator);

    const QRectF trackRect = DualThumbSliderState::trackRect(area);
    // The coloured stretch runs from centre to centre, so its ends lie hidden under the thumbs.
    const double left = DualThumbSliderState::thumbCenterX(state_.lowerFraction, area.width());
    const double right = DualThumbSliderState::thumbCenterX(state_.upperFraction, area.width());
    QPainterPath selected;
    selected.addRoundedRect(QRectF(left, trackRect.y(), right - left, trackRect.height()), 2, 2);
    p.fillPath(selected, accent);

    // The lower thumb first, so the upper one lies on top where they overlap.
    for (const Thumb thumb : {Thumb::lower, Thumb::upper}) {
        const QRectF circle = DualThumbSliderState::thumbRect(state_.fraction(thumb), area);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 38));
        // Translucent, slightly larger and one pixel lower than the white circle, this shows from
        // under it as a shadow.
        p.drawEllipse(circle.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
        p.setBrush(Qt::white);
        p.drawEllipse(circle);
        const bool showsFocus = hasFocus() && thumb == active;
        p.setPen(QPen(showsFocus ? accent : separator, showsFocus ? 2 : 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void DualThumbSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const bool changed = state_.press(event->position(), size());
    if (state_.draggingThumb) active = *state_.draggingThumb;
    // Needed even when no thumb moved, because the press may have changed the active thumb and
    // with it the focus ring.
    update();
    if (changed) moved();
}

void DualThumbSlider::mouseMoveEvent(QMouseEvent* event) {
    // False without a dragged thumb, and also while the pointer moves on beyond a limit, so no
    // repeated signals come from there.
    if (state_.dragTo(event->position().x(), width())) {
        update();
        moved();
    }
}

void DualThumbSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !state_.draggingThumb) return QWidget::mouseReleaseEvent(event);
    state_.release();
    Q_EMIT editingFinished();
}

// Must name the same keys as keyPressEvent: one handled there but missing here would move the
// thumb without a closing editingFinished.
bool DualThumbSlider::isMovingKey(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

void DualThumbSlider::keyPressEvent(QKeyEvent* event) {
    // The target may overshoot, as moveThumb applies the limits: from 0.95, Page Up asks for 1.05
    // and the upper thumb stops at 1. A key pressed at a limit emits nothing.
    const double position = state_.fraction(active);
    double target = position;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        target = position - 0.01;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        target = position + 0.01;
        break;
    case Qt::Key_PageDown:
        target = position - 0.1;
        break;
    case Qt::Key_PageUp:
        target = position + 0.1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = 1;
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    if (state_.moveThumb(active, target)) {
        update();
        moved();
    }
}

void DualThumbSlider::keyReleaseEvent(QKeyEvent* event) {
    if (!isMovingKey(event->key())) return QWidget::keyReleaseEvent(event);
    // A held key can deliver repeated releases; only the real one ends the edit, and it does so
    // even if the key moved nothing.
    if (!event->isAutoRepeat()) Q_EMIT editingFinished();
}

void DualThumbSlider::focusInEvent(QFocusEvent* event) {
    // Entering at the near end leaves the other thumb for focusNextPrevChild to visit. Other
    // reasons, such as a click, keep the active thumb.
    if (event->reason() == Qt::TabFocusReason) active = Thumb::lower;
    if (event->reason() == Qt::BacktabFocusReason) active = Thumb::upper;
    QWidget::focusInEvent(event);
    update();
}

bool DualThumbSlider::focusNextPrevChild(bool next) {
    // Returning true tells Qt that the focus change is dealt with, so the widget keeps the focus.
    // Forwards from the upper thumb, or backwards from the lower, the base class moves it on.
    if (next && active == Thumb::lower) {
        active = Thumb::upper;
        update();
        return true;
    }
    if (!next && active == Thumb::upper) {
        active = Thumb::lower;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void DualThumbSlider::moved() {
    Q_EMIT fractionsChanged(state_.lowerFraction, state_.upperFraction);
}

} // namespace trovix::ui::list
