/*
 * Draws the progress model's current values as a list of rows and ties the model to the sheet's
 * visibility: showing starts it, hiding stops it. When the model reports new values, the old rows
 * are deleted and fresh ones built, so a row's symbol, bar and dimming are fixed at construction
 * and not updated in place. The rebuild depends on the layout order set up in the constructor:
 * header first, stretch last, rows between.
 */
#include "Trovix/ui/sheets/ModalSheetViewBusyWithProgress_v2.hpp"

#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QVariantAnimation>

#include <algorithm>

namespace trovix::ui {

namespace {

constexpr int statusSymbolSize = 22;
// The bar counts in whole steps, so a fraction is scaled and cut off: 0.4567 becomes step 456 of
// 1000.
constexpr int progressSteps = 1000;

/// The status symbol of a row: turning once a second while the folder is
/// processed, a still check mark once it is done.
class StatusSymbol : public QWidget {
public:
    StatusSymbol(const style::PimStyle& style, bool active, QWidget* parent)
        : QWidget(parent), style(style), active(active) {
        // The object name is also the symbol's name: paintEvent() looks up the picture by it, so
        // renaming the widget changes what is drawn.
        setObjectName(active ? "arrow.2.circlepath.circle.fill" : "checkmark");
        setFixedSize(statusSymbolSize, statusSymbolSize);
        if (active) {
            turning.setStartValue(0.0);
            turning.setEndValue(360.0);
            turning.setDuration(1000);
            // Loops until the widget is destroyed. 360 degrees looks the same as 0, so the restart
            // shows no jump.
            turning.setLoopCount(-1);
            connect(&turning, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
            turning.start();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotates about the centre: the origin moves there, turns, and moves back. Half a second
        // into a loop the angle is 180 degrees.
        p.translate(width() / 2.0, height() / 2.0);
        if (active) p.rotate(turning.currentValue().toDouble());
        p.translate(-width() / 2.0, -height() / 2.0);
        p.drawPixmap(0, 0,
                     ula::views::symbolPixmap(objectName().toStdString(), statusSymbolSize,
                                              ula::views::toQColor(style.tint()), devicePixelRatioF()));
    }

private:
    const style::PimStyle& style;
    const bool active;
    QVariantAnimation turning;
};

// Wraps content in a rounded panel. Adding it to the panel's layout reparents it, which is why
// callers may create it without a parent.
QWidget* cell(const style::PimStyle& style, QWidget* content, QWidget* parent) {
    auto* panel = new SheetPanel(style, 0.1, parent);
    auto* layout = new QHBoxLayout(panel);
    layout->addWidget(content, 1, Qt::AlignCenter);
    return panel;
}

QWidget* progressRow(const style::PimStyle& style, const indexing::ProgressItem& item, QWidget* parent) {
    const bool active = models::sheets::ProcessingProgressModel::isActive(item);
    auto* row = new SheetPanel(style, 0.1, parent);
    row->setObjectName("progressRow");
    auto* layout = new QVBoxLayout(row);
    layout->setSpacing(10);
    // Shows just the last part of the path: "/data/Invoices" appears as "Invoices".
    layout->addWidget(secondaryLabel(style, QString::fromStdString(item.searchableFolder.filename().string()), row));
    auto* cells = new QHBoxLayout;
    const QLocale locale;
    // These three counts and the status symbol fill four columns of equal stretch, in the order
    // the four header titles must follow. The locale groups the digits, so 12345 reads "12,345" in
    // US English.
    for (auto count : {item.notProcessedCount, item.completedCount, item.ocrPagesCount}) {
        auto* number = secondaryLabel(style, locale.toString(static_cast<qlonglong>(count)), nullptr);
        number->setAlignment(Qt::AlignCenter);
        cells->addWidget(cell(style, number, row), 1);
    }
    cells->addWidget(cell(style, new StatusSymbol(style, active, nullptr), row), 1);
    layout->addLayout(cells);
    if (active) {
        auto* bar = new QProgressBar(row);
        bar->setRange(0, progressSteps);
        // Clamping keeps the bar in range: 1.2 is shown as 1000 and -0.1 as 0.
        bar->setValue(static_cast<int>(std::clamp(item.progress, 0.0, 1.0) * progressSteps));
        bar->setTextVisible(false);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Highlight, ula::views::toQColor(style.tint()));
        bar->setPalette(palette);
        layout->addWidget(bar);
    } else {
        // The effect covers the row with its children and multiplies with their own opacity, so
        // the panel's 0.1 ends up at 0.05. The row owns the effect once it is set.
        auto* dimmed = new QGraphicsOpacityEffect(row);
        dimmed->setOpacity(0.5);
        row->setGraphicsEffect(dimmed);
    }
    return row;
}

} // namespace

ModalSheetViewBusyWithProgress_v2::ModalSheetViewBusyWithProgress_v2(
    const style::PimStyle& style, models::sheets::SheetHost& host,
    models::sheets::ProcessingProgressModel::Source source, std::array<QString, 4> headers, QWidget* parent)
    : QWidget(parent), style(style), progress(host, std::move(source)) {
    setObjectName("ModalSheetViewBusyWithProgress_v2");
    auto* content = new QWidget;
    rowsLayout = new QVBoxLayout(content);
    rowsLayout->setSpacing(10);
    auto* header = new SheetPanel(style, 0.05, content);
    header->setObjectName("headerRow");
    auto* headerLayout = new QHBoxLayout(header);
    for (const auto& title : headers) {
        auto* label = secondaryLabel(style, title, header);
        label->setAlignment(Qt::AlignCenter);
        headerLayout->addWidget(label, 1);
    }
    rowsLayout->addWidget(header);
    // Holds the rows at the top. rebuildRows() counts on this being the last item, so anything
    // added to the layout must respect that.
    rowsLayout->addStretch(1);
    layOutScrollingSheet(this, style, host, sheetText("Data Processing"), content);

    connect(&progress, &models::sheets::ProcessingProgressModel::displayValuesChanged, this,
            &ModalSheetViewBusyWithProgress_v2::rebuildRows);
}

// Qt also sends show and hide events when the window is minimised and restored, so the model may
// be started and stopped several times in one sheet's life.
void ModalSheetViewBusyWithProgress_v2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    progress.start();
}

void ModalSheetViewBusyWithProgress_v2::hideEvent(QHideEvent* event) {
    progress.stop();
    QWidget::hideEvent(event);
}

void ModalSheetViewBusyWithProgress_v2::rebuildRows() {
    // The header first, the stretch last; the rows in between.
    while (rowsLayout->count() > 2) {
        // Removing index 1 moves the next row into its place, so the index stays the same: with
        // three rows the count goes 5, 4, 3, 2. takeAt() hands over the layout item but doesn't
        // delete its widget, so both are deleted here.
        QLayoutItem* item = rowsLayout->takeAt(1);
        delete item->widget();
        delete item;
    }
    // Two rows land at 1 and 2 and push the stretch to 3; an empty list leaves just the header and
    // the stretch.
    int at = 1;
    for (const auto& item : progress.displayValues())
        rowsLayout->insertWidget(at++, progressRow(style, item, rowsLayout->parentWidget()));
}

} // namespace trovix::ui
