/*
 * Builds a fixed-size notice with a drive symbol, a message and two buttons, and leaves the work
 * to the functions behind them. It installs the quit key but no close key, so Escape isn't bound
 * here. The host is held by reference and must outlive the sheet.
 */
#include "Trovix/ui/sheets/ModalSheetViewNoSpaceLeftOnDisk.hpp"

#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace trovix::ui {

ModalSheetViewNoSpaceLeftOnDisk::ModalSheetViewNoSpaceLeftOnDisk(const style::PimStyle& style,
                                                                 models::sheets::SheetHost& host,
                                                                 models::sheets::FreeDiskSpace freeSpace,
                                                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName("ModalSheetViewNoSpaceLeftOnDisk");
    setFixedSize(600, 300);
    useSheetBackground(this, style);

    auto* layout = new QVBoxLayout(this);
    auto* message = new QHBoxLayout;
    auto* drive = symbolLabel("internaldrive", 80, ula::views::toQColor(style.secondary()), this);
    applyPimSecondary(drive, style);
    message->addWidget(drive);
    auto* text = secondaryLabel(style, sheetText("No space left on disk. Please free up some space and retry."), this);
    applyPimSecondary(text, style);
    message->addWidget(text, 1);
    layout->addLayout(message);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // The free-space query moves into the button's callback, because the constructor's parameter
    // is gone by the time of a click. The callback keeps it, so a further click finds it there
    // again.
    auto* retry = new PimButton(
        style, sheetText("Retry"), std::nullopt,
        [&host, freeSpace = std::move(freeSpace)] { retryAfterDiskFull(host, freeSpace); }, this);
    retry->setObjectName("retryButton");
    buttons->addWidget(retry);
    buttons->addWidget(addQuitKey(this, style, host, sheetText("Quit")));
    // Placed after both buttons, the stretch keeps them together on the left.
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

} // namespace trovix::ui
