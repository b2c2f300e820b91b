/*
 * Turns the two shortcut tables into columns of self-painted rows and hands them to
 * layOutScrollingSheet(), which adds the title, the scroll area and the keys. A row gets finished
 * display strings and reads its colours while painting, so a style change needs just a repaint. A
 * tap goes to the row's PressPulse, whose changed signal repaints it at the larger scale and again
 * at the normal one.
 */
#include "Trovix/ui/sheets/ModalSheetKeyboardShortcuts.hpp"

#include "Trovix/models/sheets/KeyboardShortcutList.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>

namespace trovix::ui {

namespace {
constexpr int rowPadding = 10;
constexpr int rowSpacing = 10;
constexpr int symbolSize = 18;
constexpr double zoomFactor = 1.1;
} // namespace

// One entry may hold several alternatives separated by "; ": "Ctrl+G; F3" comes out as "Ctrl+G /
// F3" where the desktop writes Ctrl that way.
QString shortcutDisplayText(const char* portableKeys) {
    QStringList shown;
    for (const QKeySequence& keys : QKeySequence::listFromString(QString::fromUtf8(portableKeys)))
        shown << keys.toString(QKeySequence::NativeText);
    return shown.join(QStringLiteral(" / "));
}

// The pulse is both a member and a QObject child of the row. Members are destroyed before the
// QWidget base, so it has left the child list by the time the base deletes its children.
PimKeyboardShortcutView::PimKeyboardShortcutView(const style::PimStyle& style, std::string labelImage,
                                                 QString labelText, QString shortcutText, QWidget* parent)
    : QWidget(parent), style(style), labelImage(std::move(labelImage)), label(std::move(labelText)),
      keys(std::move(shortcutText)), zoom(this) {
    setObjectName("PimKeyboardShortcutView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&zoom, &PressPulse::changed, this, qOverload<>(&QWidget::update));
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

// Label and keys are drawn into one shared box, so the width must keep them apart. The sum is both
// text widths plus 98; painting uses 52 of that for margins, symbol and spacing, which leaves a
// gap of 46.
QSize PimKeyboardShortcutView::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = symbolSize + metrics.horizontalAdvance(label) + metrics.horizontalAdvance(keys) + 2 * rowSpacing +
                      2 * rowPadding + 40;
    return {width, std::max(symbolSize, metrics.height()) + 2 * rowPadding};
}

void PimKeyboardShortcutView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The transform stays on the painter, so panel, symbol and texts below swell together.
    if (zoom.isOn()) scaleAbout(p, box, zoomFactor);
    paintSheetPanel(p, box, style, 0.1);

    const QColor text = ula::views::toQColor(style.secondary());
    const QRectF inner = box.adjusted(rowPadding, 0, -rowPadding, 0);
    p.drawPixmap(QPointF(inner.left(), inner.center().y() - symbolSize / 2.0),
                 ula::views::symbolPixmap(labelImage, symbolSize, text, devicePixelRatioF()));
    p.setPen(text);
    const QRectF textBox = inner.adjusted(symbolSize + rowSpacing, 0, 0, 0);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, label);
    p.drawText(textBox, Qt::AlignRight | Qt::AlignVCenter, keys);
}

// Qt sends the release to the widget that was pressed, so dragging off the row before letting go
// cancels the tap.
void PimKeyboardShortcutView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) zoom.tap();
}

ModalSheetKeyboardShortcuts::ModalSheetKeyboardShortcuts(const style::PimStyle& style, models::sheets::SheetHost& host,
                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName("ModalSheetKeyboardShortcuts");
    // Created without a parent; the scroll area takes ownership of it later.
    auto* content = new QWidget;
    auto* columns = new QHBoxLayout(content);
    for (const auto& rows :
         {models::sheets::keyboardShortcutsLeftColumn(), models::sheets::keyboardShortcutsRightColumn()}) {
        auto* column = new QVBoxLayout;
        for (const auto& row : rows) {
            const QString label = row.localized ? sheetText(row.label) : QString::fromUtf8(row.label);
            column->addWidget(new PimKeyboardShortcutView(style, row.symbol, label, shortcutDisplayText(row.keys)));
        }
        column->addStretch(1);
        // This also gives the rows their parent: the column was a loose layout until now, and
        // joining it to a layout on content reparents them.
        columns->addLayout(column, 1);
    }
    layOutScrollingSheet(this, style, host, sheetText("Keyboard Shortcuts"), content);
}

} // namespace trovix::ui
