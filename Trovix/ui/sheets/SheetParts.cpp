/*
 * Supplies the texts, labels, panels, colours and keys from which the sheets are put together.
 * Text and background colours are written into palettes, once at the start and again on each style
 * change, while painted panels read the style as they draw. The close and quit keys share one
 * helper that pairs a shortcut with an optional button. layOutScrollingSheet() combines these
 * parts into a complete sheet.
 */
#include "Trovix/ui/sheets/SheetParts.hpp"

#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {
constexpr int titlePixelSize = 22;
constexpr double panelRadius = 8;
} // namespace

QString sheetText(const char* english) {
    return QCoreApplication::translate("Localizable", english);
}

// Starts from the widget's current palette, so roles other than the two text roles stay as they
// are. The widget is the connection's context, so the connection ends when the widget is
// destroyed; the style must outlive its use here.
void useSecondaryText(QWidget* widget, const style::PimStyle& style) {
    const auto apply = [widget, &style] {
        QPalette palette = widget->palette();
        for (auto role : {QPalette::WindowText, QPalette::Text})
            palette.setColor(role, ula::views::toQColor(style.secondary()));
        widget->setPalette(palette);
    };
    apply();
    QObject::connect(&style, &ula::viewmodels::UlaStyle::styleChanged, widget, apply);
}

QLabel* secondaryLabel(const style::PimStyle& style, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Markup in a text is shown as typed: a folder named "<b>x</b>" keeps its angle brackets.
    label->setTextFormat(Qt::PlainText);
    useSecondaryText(label, style);
    return label;
}

QLabel* sheetTitle(const style::PimStyle& style, const QString& text, QWidget* parent) {
    auto* title = secondaryLabel(style, text, parent);
    title->setObjectName("sheetTitle");
    QFont font = title->font();
    font.setPixelSize(titlePixelSize);
    title->setFont(font);
    return title;
}

// The picture is coloured once with the given colour, so a later style change doesn't recolour it.
// The name is passed with its length because a string_view need not end in a null character.
QLabel* symbolLabel(std::string_view name, int size, QColor color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    label->setPixmap(ula::views::symbolPixmap(name, size, color, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

SheetPanel::SheetPanel(const style::PimStyle& style, double opacity, QWidget* parent)
    : QWidget(parent), style(style), opacity(opacity) {
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

void SheetPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSheetPanel(p, QRectF(rect()), style, opacity);
}

// The opacity multiplies with the painter's own: 0.1 on a painter at 0.5 fills at 0.05. Saving and
// restoring lets the caller go on drawing symbols and text at its former opacity.
void paintSheetPanel(QPainter& painter, const QRectF& box, const style::PimStyle& style, double opacity) {
    QPainterPath panel;
    panel.addRoundedRect(box, panelRadius, panelRadius);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.fillPath(panel, ula::views::toQColor(style.tertiaryBackground()));
    painter.restore();
}

// Keeps the box's centre in place: at factor 1.1 a box from 0 to 100 covers -5 to 105. The
// transform stays on the painter afterwards.
void scaleAbout(QPainter& painter, const QRectF& box, double factor) {
    painter.translate(box.center());
    painter.scale(factor, factor);
    painter.translate(-box.center());
}

void useSheetBackground(QWidget* sheet, const style::PimStyle& style) {
    // Without this a child widget wouldn't fill itself with its palette's Window colour.
    sheet->setAutoFillBackground(true);
    const auto apply = [sheet, &style] {
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, ula::views::toQColor(style.background()));
        sheet->setPalette(palette);
    };
    apply();
    QObject::connect(&style, &ula::viewmodels::UlaStyle::styleChanged, sheet, apply);
}

namespace {

// Returns null when the title is empty, so such a result must not go into a layout. The shortcut
// takes a copy of the action before the button receives the original by move; the other way round
// the shortcut would be connected to a moved-from function.
PimButton* addKey(QWidget* sheet, const style::PimStyle& style, const QKeySequence& keys, const QString& visibleTitle,
                  std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, sheet);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, sheet, action);
    if (visibleTitle.isEmpty()) return nullptr;
    return new PimButton(style, visibleTitle, std::nullopt, std::move(action), sheet);
}

} // namespace

PimButton* addCloseKey(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                       CloseTiming timing, const QString& visibleTitle) {
    return addKey(sheet, style, QKeySequence(Qt::Key_Escape), visibleTitle, [&host, timing, sheet] {
        if (timing == CloseTiming::soon)
            closeSheetSoon(host, [shown = QPointer<QWidget>(sheet)] { return shown && shown->isVisible(); });
        else
            host.closeSheet();
    });
}

PimButton* addQuitKey(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                      const QString& visibleTitle) {
    return addKey(sheet, style, QKeySequence(Qt::CTRL | Qt::Key_Q), visibleTitle, [&host] { quitFromSheet(host); });
}

// Expects a sheet without a layout, and content whose own layout is already set, as Qt requires
// before setWidget(). The scroll area takes ownership of content.
void layOutScrollingSheet(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                          const QString& title, QWidget* content) {
    sheet->setMinimumSize(800, 400);
    sheet->setMaximumHeight(800);
    useSheetBackground(sheet, style);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(sheetTitle(style, title, sheet));
    auto* scroll = new QScrollArea(sheet);
    // Lets the content follow the viewport's width, so the rows spread out when the sheet is
    // widened.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The keys scroll the sheet's text while the area has the focus; a screen
    // reader meets it as the sheet's panel, by the sheet's title.
    scroll->setAccessibleName(title);
    ula::views::setAccessibleRole(scroll, QAccessible::Pane);
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addCloseKey(sheet, style, host, CloseTiming::soon, sheetText("Close")));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Without a title there is just the shortcut, so the result isn't used.
    addQuitKey(sheet, style, host);
}

} // namespace trovix::ui
