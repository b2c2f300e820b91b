#pragma once
// The sheet window of the main window: a window-modal dialog whose content is
// the sheet the identifier selects (ContentViewModalSheets), in the palette of
// the style. A sheet of a
// fixed size gets a window of that size; the others a resizable window of
// 800 × 600 within their limits. Escape belongs to the sheets (a sheet
// without a Close key ignores it); the window's close button ends the sheet
// at once. Main thread.

#include "Trovix/ui/sheets/ContentViewModalSheets.hpp"

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>

namespace trovix::ui {

class SheetPresenter {
public:
    static constexpr int sheetWidth = 800;
    static constexpr int sheetHeight = 600;

    /// `context`'s members must outlive the presenter.
    explicit SheetPresenter(ModalSheetContext context);
    ~SheetPresenter();
    SheetPresenter(const SheetPresenter&) = delete;
    SheetPresenter& operator=(const SheetPresenter&) = delete;

    /// Shows the sheet for `state` on `window` with text of `fontPointSize`;
    /// `ended` runs once when that sheet ends, however it ends.
    void begin(QWidget* window, models::sheets::ModalSheetViewStates state, int fontPointSize,
               std::function<void()> ended);
    /// Ends the current sheet (its `ended` runs); nothing when none shows.
    void end();
    /// The current sheet window; null when none shows.
    QDialog* current() const { return sheet.data(); }

private:
    ModalSheetContext context;
    QPointer<QDialog> sheet;
};

} // namespace trovix::ui
