#pragma once
// The connection-lost sheet (400 × 240): a pulsing warning symbol, the
// message that the files at a location are not available any more, and two
// buttons: "Ignore" (Escape) closes the sheet at once and changes nothing,
// "Quit" (Ctrl+Q) quits. The sheet is given no location; it names it "n/a".
// Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

namespace trovix::ui {

class ModalSheetServerConnectionLost : public QWidget {
    Q_OBJECT
public:
    ModalSheetServerConnectionLost(const style::PimStyle& style, models::sheets::SheetHost& host,
                                   QWidget* parent = nullptr);
};

} // namespace trovix::ui
