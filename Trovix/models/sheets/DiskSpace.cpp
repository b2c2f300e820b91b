/*
 * Turns free-space readings into sheet requests. The repeating check remembers its last result and
 * asks only when a reading crosses below the limit, while a retry reads once after a delay and
 * picks one of two sheets.
 */
#include "Trovix/models/sheets/DiskSpace.hpp"

#include "UlaTools/Dispatch.hpp"

namespace trovix::models::sheets {

using models::sheets::ModalSheetViewStates;

// `host` is captured by reference and must outlive the delay. Without a source the disk-full sheet
// comes back.
void retryAfterDiskFull(SheetHost& host, FreeDiskSpace freeSpace) {
    host.closeSheet();
    ula::runOnMainQueue(DiskSpaceWatcher::recheckDelaySeconds, false, [&host, freeSpace = std::move(freeSpace)] {
        const bool enough = freeSpace && freeSpace(true) >= minimumFreeDiskSpaceGiB;
        host.showModalSheet(enough ? ModalSheetViewStates::workFolderProcessing
                                   : ModalSheetViewStates::noSpaceLeftOnDisk);
    });
}

DiskSpaceWatcher::DiskSpaceWatcher(SheetHost& host, FreeDiskSpace freeSpace)
    : host(host), freeSpace(std::move(freeSpace)) {}

void DiskSpaceWatcher::start() {
    if (!loop.running()) loop.start(checkIntervalSeconds, [this] { check(); });
}

void DiskSpaceWatcher::stop() {
    loop.stop();
}

// With a limit of 2, readings of 3, 1.5, 1, 3 and 1.5 ask for the sheet twice; exactly 2 is not
// under.
void DiskSpaceWatcher::check() {
    const bool under = freeSpace && freeSpace(true) < minimumFreeDiskSpaceGiB;
    if (under && !underLimit) host.showModalSheet(ModalSheetViewStates::noSpaceLeftOnDisk);
    underLimit = under;
}

} // namespace trovix::models::sheets
