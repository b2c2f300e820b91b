#pragma once
// The sheet that asks what to do with a dropped folder (400 × 300, movable by
// its background): the title "Selection" and the category picker, whose
// choice handleDropSelection() turns into an action. Escape closes the sheet,
// Ctrl+Q quits; neither has a visible button. Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

namespace trovix::ui {

class MainCategorySelectionView;

class ModalSheetFolderDropActionSelection : public QWidget {
    Q_OBJECT
public:
    ModalSheetFolderDropActionSelection(const style::PimStyle& style, models::sheets::SheetHost& host,
                                        QWidget* parent = nullptr);

    MainCategorySelectionView* picker() const { return selection; }

private:
    MainCategorySelectionView* selection;
};

} // namespace trovix::ui
