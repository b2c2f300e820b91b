/*
 * Paints symbol and title itself in a single tint chosen by the hover state. The enter and leave
 * handlers change that state and ask for a repaint, which reads the tint anew. sizeHint and
 * paintEvent add up symbol, gap and text in the same way, so they must be changed together.
 */
#include "Trovix/ui/chrome/HoverableButton.hpp"

#include "UlaViews/SymbolIcons.hpp"

#include <QPainter>
#include <QPainterPath>

namespace trovix::ui {
namespace {
constexpr int highlightReach = 3;
constexpr int gap = 4;
} // namespace

HoverableButton::HoverableButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

void HoverableButton::setSymbol(std::string name, int side) {
    symbolName = std::move(name);
    symbolSidePx = side;
    // The symbol's size enters sizeHint, so the layout has to be told as well as the painting.
    updateGeometry();
    update();
}

// An unset tint is looked up in the palette on each call, so it follows palette changes.
QColor HoverableButton::idleTintColor() const { return idleTint.value_or(palette().color(QPalette::PlaceholderText)); }
QColor HoverableButton::hoverTintColor() const { return hoverTint.value_or(palette().color(QPalette::WindowText)); }

void HoverableButton::setIdleTintColor(QColor color) {
    idleTint = color;
    update();
}

void HoverableButton::setHoverTintColor(QColor color) {
    hoverTint = color;
    update();
}

// A text 40 wide and 14 high with a 16-pixel symbol gives 40 + 16 + 4 + 6 + 6 = 72 by 16 + 6 + 2 =
// 24.
QSize HoverableButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!symbolName.empty()) width += symbolSidePx + (text().isEmpty() ? 0 : gap);
    const int height = std::max(metrics.height(), symbolSidePx);
    return {width + 2 * highlightReach + 6, height + 2 * highlightReach + 2};
}

void HoverableButton::enterEvent(QEnterEvent*) {
    hovered = true;
    update();
}

void HoverableButton::leaveEvent(QEvent*) {
    hovered = false;
    update();
}

void HoverableButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = currentTint();
    if (hovered) {
        QColor fill = tint;
        fill.setAlphaF(0.1f);
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(highlight, fill);
    }
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int symbolWidth = symbolName.empty() ? 0 : symbolSidePx + (text().isEmpty() ? 0 : gap);
    // Centres symbol and title as one block; in a button narrower than the block x is negative and
    // both ends are cut.
    int x = (width() - textWidth - symbolWidth) / 2;
    if (!symbolName.empty()) {
        const QPixmap symbol = ula::views::symbolPixmap(symbolName, symbolSidePx, tint, devicePixelRatioF());
        p.drawPixmap(x, (height() - symbolSidePx) / 2, symbol);
        x += symbolWidth;
    }
    p.setPen(tint);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace trovix::ui
