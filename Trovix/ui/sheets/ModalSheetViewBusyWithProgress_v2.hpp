#pragma once
// The "Data Processing" sheet: one row per searchable folder with its counters
// (files counted in, files done, OCR pages), a turning symbol and a progress
// bar while the folder is processed, a check mark once it is done. Rows that
// are not active are drawn at half opacity. The rows come from
// ProcessingProgressModel, which polls while the sheet is shown and closes
// the sheet once processing has ended. Escape closes it; Ctrl+Q quits.
// Main thread.

#include "Trovix/models/sheets/ProcessingProgressModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <array>

class QVBoxLayout;

namespace trovix::ui {

class ModalSheetViewBusyWithProgress_v2 : public QWidget {
    Q_OBJECT
public:
    ModalSheetViewBusyWithProgress_v2(const style::PimStyle& style, models::sheets::SheetHost& host,
                                      models::sheets::ProcessingProgressModel::Source source,
                                      std::array<QString, 4> headers, QWidget* parent = nullptr);

    models::sheets::ProcessingProgressModel& model() { return progress; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildRows();

    const style::PimStyle& style;
    models::sheets::ProcessingProgressModel progress;
    QVBoxLayout* rowsLayout = nullptr;
};

} // namespace trovix::ui
