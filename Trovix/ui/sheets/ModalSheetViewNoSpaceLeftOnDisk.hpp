#pragma once
// The disk-full sheet (600 × 300): the drive symbol and the message, "Retry"
// (the sheet closes and the free space is checked again half a second later)
// and "Quit" (Ctrl+Q). Main thread.

#include "Trovix/models/sheets/DiskSpace.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

namespace trovix::ui {

class ModalSheetViewNoSpaceLeftOnDisk : public QWidget {
    Q_OBJECT
public:
    ModalSheetViewNoSpaceLeftOnDisk(const style::PimStyle& style, models::sheets::SheetHost& host,
                                    models::sheets::FreeDiskSpace freeSpace, QWidget* parent = nullptr);
};

} // namespace trovix::ui
