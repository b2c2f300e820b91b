/*
 * Converts between pixels and track fractions and moves the thumbs. press() records its choice in
 * draggingThumb, and dragTo() moves that thumb until release() clears it. Position changes made
 * here end in moveThumb(), which applies the limits and reports whether the position differs
 * afterwards.
 */
#include "Trovix/ui/list/filter/DualThumbSliderState.hpp"

#include <algorithm>
#include <cmath>

namespace trovix::ui::list {

QRectF DualThumbSliderState::trackRect(QSizeF size) {
    const double half = thumbDiameter / 2;
    return {half, (size.height() - trackHeight) / 2, size.width() - thumbDiameter, trackHeight};
}

// dragTo() does the reverse: at width 160, fraction 0.25 gives 8 + 144 * 0.25 = 44, and x = 44
// gives 0.25 back.
double DualThumbSliderState::thumbCenterX(double fraction, double width) {
    return thumbDiameter / 2 + (width - thumbDiameter) * fraction;
}

QRectF DualThumbSliderState::thumbRect(double fraction, QSizeF size) {
    const double half = thumbDiameter / 2;
    return {thumbCenterX(fraction, size.width()) - half, size.height() / 2 - half, thumbDiameter, thumbDiameter};
}

bool DualThumbSliderState::press(QPointF point, QSizeF size) {
    const auto hitArea = [&](double fraction) {
        return thumbRect(fraction, size).adjusted(-hitMargin, -hitMargin, hitMargin, hitMargin);
    };
    const double toLower = std::abs(point.x() - thumbCenterX(lowerFraction, size.width()));
    const double toUpper = std::abs(point.x() - thumbCenterX(upperFraction, size.width()));
    const Thumb nearer = toLower <= toUpper ? Thumb::lower : Thumb::upper;
    const bool onLower = hitArea(lowerFraction).contains(point);
    const bool onUpper = hitArea(upperFraction).contains(point);
    if (onLower && onUpper) {
        draggingThumb = nearer;
        return false;
    }
    // The grab offset is not kept: the first dragTo() centres the thumb on the pointer, as far as
    // the limits allow.
    if (onLower || onUpper) {
        draggingThumb = onLower ? Thumb::lower : Thumb::upper;
        return false;
    }
    draggingThumb = nearer;
    return dragTo(point.x(), size.width());
}

bool DualThumbSliderState::dragTo(double x, double width) {
    if (!draggingThumb) return false;
    const double usable = width - thumbDiameter;
    // A view no wider than a thumb leaves no track to divide by, so the fraction becomes 0.
    const double fraction = usable > 0 ? (x - thumbDiameter / 2) / usable : 0;
    return moveThumb(*draggingThumb, fraction);
}

bool DualThumbSliderState::moveThumb(Thumb thumb, double fraction) {
    const double f = std::max(0.0, std::min(fraction, 1.0));
    // A reference to the field assigned below, so the final comparison sees its new value.
    double& position = thumb == Thumb::lower ? lowerFraction : upperFraction;
    const double before = position;
    if (thumb == Thumb::upper)
        upperFraction = f > lowerFraction ? f : lowerFraction;
    else
        lowerFraction = std::min(f, upperFraction);
    return position != before;
}

bool DualThumbSliderState::follow(Thumb thumb, double fraction) {
    if (std::abs(fraction - this->fraction(thumb)) <= followTolerance) return false;
    return moveThumb(thumb, fraction);
}

} // namespace trovix::ui::list
