#pragma once
// The two thumbs of the range slider as fractions of its track (0 = left
// end, 1 = right end), with the geometry, hit-testing and clamping the
// slider widget uses. Pure; the widget draws it and feeds it events.
//
// Geometry for a view of width W and height H: the track runs from x = 8 to
// W - 8 (half a thumb in from each side), 4 high, centred; a thumb at
// fraction f is a 16 x 16 circle centred at x = 8 + (W - 16) f, y = H / 2;
// it takes presses within 4 pixels around its square.
//
// Rules:
//   (1) The thumbs can meet but never cross: the lower never goes above the
//       upper, the upper never below the lower. Positions stop at 0 and 1.
//   (2) A press on both thumbs' hit areas takes the thumb whose centre is
//       nearer; a tie takes the lower. A press on one hit area takes that
//       thumb and moves nothing yet. A press elsewhere takes the nearer
//       thumb (ties: lower) and moves it to the press at once.
//   (3) A value set from outside within 0.001 of the thumb leaves it where
//       it is.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace trovix::ui::list {

enum class Thumb { lower, upper };

struct DualThumbSliderState {
    static constexpr double thumbDiameter = 16;
    static constexpr double trackHeight = 4;
    static constexpr double hitMargin = 4;
    static constexpr double followTolerance = 0.001;

    double lowerFraction = 0;
    double upperFraction = 1;
    std::optional<Thumb> draggingThumb;

    double fraction(Thumb thumb) const { return thumb == Thumb::lower ? lowerFraction : upperFraction; }

    static QRectF trackRect(QSizeF size);
    static double thumbCenterX(double fraction, double width);
    static QRectF thumbRect(double fraction, QSizeF size);

    /// Mouse press at `point` (rule 2). True when a thumb moved.
    bool press(QPointF point, QSizeF size);
    /// Moves the dragged thumb to `x` (rules 1). True when a thumb moved.
    bool dragTo(double x, double width);
    void release() { draggingThumb.reset(); }

    /// Puts `thumb` at `fraction` under rule 1. True when it moved.
    bool moveThumb(Thumb thumb, double fraction);
    /// A value set from outside (rule 3). True when the thumb moved.
    bool follow(Thumb thumb, double fraction);
};

} // namespace trovix::ui::list
