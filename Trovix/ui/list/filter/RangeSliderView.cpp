/*
 * Puts a title and a caption over a two-thumb slider and keeps the caption in step with the
 * thumbs. Thumb moves arrive through fractionsChanged, and bounds set by the owner go through
 * setValues; both paths end in refreshCaption. The fractions live in the slider's state alone, and
 * caption reads them there on each call.
 */
#include "Trovix/ui/list/filter/RangeSliderView.hpp"

#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace trovix::ui::list {

// The formatter is moved into the member, so the body must not call the parameter of the same
// name.
RangeSliderView::RangeSliderView(const style::PimStyle& style, const QString& title, FormatLabel formatLabel,
                                 double fontSize, QWidget* parent)
    : QWidget(parent), formatLabel(std::move(formatLabel)), rangeLabel(new QLabel(this)),
      slider_(new DualThumbSlider(this)) {
    setObjectName("RangeSliderView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("rangeTitle");
    rangeLabel->setObjectName("rangeCaption");
    QFont titleFont = font();
    titleFont.setPixelSize(static_cast<int>(fontSize - 2));
    // Copied before the weight is set, so only the title turns medium; a font size of 13 gives
    // both 11 pixels.
    QFont captionFont = titleFont;
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    rangeLabel->setFont(captionFont);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, ula::views::toQColor(style.secondary()));
    titleLabel->setPalette(secondary);
    rangeLabel->setPalette(secondary);
    row->addWidget(titleLabel);
    row->addStretch();
    row->addWidget(rangeLabel);
    layout->addLayout(row);
    layout->addWidget(slider_);
    slider_->setAccentColor(ula::views::toQColor(style.tint()));
    // A screen reader meets the range as a slider named by its title.
    slider_->setAccessibleName(title);
    ula::views::setAccessibleRole(slider_, QAccessible::Slider);

    connect(slider_, &DualThumbSlider::fractionsChanged, this, &RangeSliderView::refreshCaption);
    connect(slider_, &DualThumbSlider::editingFinished, this, &RangeSliderView::editingFinished);
    // Calls the formatter already during construction, so whatever it reads must be ready by then.
    refreshCaption();
}

void RangeSliderView::setValues(double lower, double upper) {
    slider_->followFractions(lower, upper);
    // Rendered even when both thumbs stay put, since the texts for the same fractions may have
    // changed.
    refreshCaption();
}

void RangeSliderView::refreshCaption() {
    rangeLabel->setText(caption());
}

QString RangeSliderView::caption() const {
    return formatLabel(lowerValue()) + QStringLiteral(" \u2013 ") + formatLabel(upperValue());
}

} // namespace trovix::ui::list
