/*
 * Assembles the sheet once, in the constructor, and keeps no state beyond the picker pointer. The
 * picker reports back through two callbacks, one that closes the sheet and one that passes the
 * chosen category on; both hold the host by reference, so the host must outlive the sheet.
 */
#include "Trovix/ui/sheets/ModalSheetFolderDropActionSelection.hpp"

#include "Trovix/ui/chrome/DragableWindow.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"

#include <QVBoxLayout>

namespace trovix::ui {

ModalSheetFolderDropActionSelection::ModalSheetFolderDropActionSelection(const style::PimStyle& style,
                                                                         models::sheets::SheetHost& host,
                                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName("ModalSheetFolderDropActionSelection");
    setFixedSize(400, 300);
    makeWindowDraggable(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sheetTitle(style, sheetText("Selection"), this));
    selection = new MainCategorySelectionView(
        style, host, [&host] { host.closeSheet(); },
        [&host](models::sheets::MainCategorySelectionTypes category) { handleDropSelection(host, category); }, this);
    // The stretch gives the picker the height that the title leaves over.
    layout->addWidget(selection, 1);
    addCloseKey(this, style, host, CloseTiming::soon);
    addQuitKey(this, style, host);
}

} // namespace trovix::ui
