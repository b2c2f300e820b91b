/*
 * Paints a symbol and a one-line label and runs the stored action when the left button is released
 * inside. The sizes come from the widget's font: the symbol is a square as high as the font, and
 * the size hints, the shortened label and the drawing are derived from that. Colours are read
 * while painting, so a style change just asks for a repaint.
 */
#include "Trovix/ui/sheets/PimUnderlineButton.hpp"

#include "UlaViews/ButtonAction.hpp"

#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QMouseEvent>
#include <QPainter>

namespace trovix::ui {

PimUnderlineButton::PimUnderlineButton(const style::PimStyle& style, std::string iconName, QString labelText,
                                       bool underline, QString helpText, std::function<void()> action, QWidget* parent)
    : QWidget(parent), style(style), iconName(std::move(iconName)), labelText(std::move(labelText)),
      action(ula::views::requireAction(std::move(action), "PimUnderlineButton")) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
    ula::views::setHelp(this, helpText);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

int PimUnderlineButton::symbolSize() const { return QFontMetrics(font()).height(); }

// With a font height of 16 and a label 60 wide this gives 16 + 4 + 60 + 2 = 82 by 20. shownLabel()
// then has 62 for the text, so the label isn't shortened at this size.
QSize PimUnderlineButton::sizeHint() const {
    return {symbolSize() + spacing + QFontMetrics(font()).horizontalAdvance(labelText) + 2, symbolSize() + 4};
}

// Lets a layout squeeze the label down to "…" while the symbol keeps its full size.
QSize PimUnderlineButton::minimumSizeHint() const {
    return {symbolSize() + spacing + QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")) + 2, sizeHint().height()};
}

QString PimUnderlineButton::shownLabel() const {
    // Below the width of symbol and spacing the difference would be negative; it is held at 0.
    return QFontMetrics(font()).elidedText(labelText, Qt::ElideRight, std::max(0, width() - symbolSize() - spacing));
}

void PimUnderlineButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor color = ula::views::toQColor(style.secondary());
    const int side = symbolSize();
    p.drawPixmap(0, (height() - side) / 2, ula::views::symbolPixmap(iconName, side, color, devicePixelRatioF()));
    p.setPen(color);
    p.drawText(QRect(side + spacing, 0, width() - side - spacing, height()), Qt::AlignVCenter | Qt::AlignLeft,
               shownLabel());
}

void PimUnderlineButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) ) action();
}

} // namespace trovix::ui
