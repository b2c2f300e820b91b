#pragma once
// The pieces every modal sheet is built from: the title, text in the style's
// secondary colour, the rounded panels behind rows and cells, symbols, and the
// sheets' keys (Escape for Close or Ignore, Ctrl+Q for Quit, as visible
// buttons or as keys alone). Colours follow every change of the style. Main
// thread.

#include "Trovix/models/sheets/SheetHost.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <string_view>

namespace trovix::ui {

/// Texts of the sheets, looked up in the application's string table.
QString sheetText(const char* english);

/// Paints text roles of `widget` in the style's secondary colour.
void useSecondaryText(QWidget* widget, const style::PimStyle& style);
/// A label in the secondary colour that wraps onto further lines.
QLabel* secondaryLabel(const style::PimStyle& style, const QString& text, QWidget* parent);
/// The sheet's title: the title font in the secondary colour.
QLabel* sheetTitle(const style::PimStyle& style, const QString& text, QWidget* parent);
/// The symbol `name`, `size` pixels square, in `color`.
QLabel* symbolLabel(std::string_view name, int size, QColor color, QWidget* parent);

/// A widget on a rounded panel (radius 8) of the style's tertiary background
/// at `opacity`; its children lie on the panel.
class SheetPanel : public QWidget {
public:
    SheetPanel(const style::PimStyle& style, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
    const double opacity;
};

/// Paints the rounded panel (radius 8) of the style's tertiary background at
/// `opacity` into `box`.
void paintSheetPanel(QPainter& painter, const QRectF& box, const style::PimStyle& style, double opacity);
/// Scales what `painter` draws next by `factor` about the centre of `box`.
void scaleAbout(QPainter& painter, const QRectF& box, double factor);

/// Fills the widget's background with the style's background colour.
void useSheetBackground(QWidget* sheet, const style::PimStyle& style);

enum class CloseTiming { soon, atOnce };

/// Escape closes the sheet (0.05 s later, or at once); with a title, a
/// visible button does the same. A sheet that ended otherwise within the
/// 0.05 s is not closed again (nor the one that shows by then).
PimButton* addCloseKey(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                       CloseTiming timing, const QString& visibleTitle = {});
/// Ctrl+Q closes the sheet and quits; with a title, a visible button does the same.
PimButton* addQuitKey(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                      const QString& visibleTitle = {});

/// Lays out a titled sheet with a scrolling middle, 800 wide and 400 to 800
/// high, on the style's background: the title, `content` in a scroll area,
/// and a Close button (Escape, 0.05 s); Ctrl+Q quits.
void layOutScrollingSheet(QWidget* sheet, const style::PimStyle& style, models::sheets::SheetHost& host,
                          const QString& title, QWidget* content);

} // namespace trovix::ui
