#pragma once
// RangeSliderView — a caption row (title on the left; the two bounds as
// "lower – upper" on the right) above a DualThumbSlider. The bounds are
// fractions 0 ... 1 of the range the owner offers; `formatLabel` renders
// one for the caption, which follows the thumbs while they move. The owner
// writes its criterion on editingFinished (once per drag or key release).
// Main thread.

#include "Trovix/ui/list/filter/DualThumbSlider.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace trovix::style {
class PimStyle;
}

namespace trovix::ui::list {

class RangeSliderView : public QWidget {
    Q_OBJECT
public:
    using FormatLabel = std::function<QString(double fraction)>;

    RangeSliderView(const style::PimStyle& style, const QString& title, FormatLabel formatLabel, double fontSize,
                    QWidget* parent = nullptr);

    double lowerValue() const { return slider_->state().lowerFraction; }
    double upperValue() const { return slider_->state().upperFraction; }
    /// Bounds set by the owner; a thumb within 0.001 of its new value stays.
    void setValues(double lower, double upper);
    /// Renders the caption again (after the offered range changed).
    void refreshCaption();

    DualThumbSlider& slider() { return *slider_; }
    QString caption() const;

Q_SIGNALS:
    void editingFinished();

private:
    FormatLabel formatLabel;
    QLabel* rangeLabel;
    DualThumbSlider* slider_;
};

} // namespace trovix::ui::list
