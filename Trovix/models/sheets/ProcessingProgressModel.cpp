/*
 * Polls a source for snapshots, keeps the latest rows for display and closes the sheet once work
 * that was seen has ended. Each poll goes through one refresh step, which first settles arming or
 * closing and then announces changed rows.
 */
#include "Trovix/models/sheets/ProcessingProgressModel.hpp"

#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>

namespace trovix::models::sheets {

ProcessingProgressModel::ProcessingProgressModel(SheetHost& host, Source source, QObject* parent)
    : QObject(parent), host(host), source(std::move(source)) {}

void ProcessingProgressModel::start() {
    if (loop.running()) return;
    // The first refresh runs inside this call; a missing source counts as an empty snapshot.
    loop.start(pollSeconds, [this] { applyProgressItems(source ? source() : Snapshot{}); });
}

void ProcessingProgressModel::stop() {
    loop.stop();
}

void ProcessingProgressModel::applyProgressItems(const Snapshot& snapshot) {
    const auto& items = snapshot.items;
    // Arming and closing are separate branches, so the refresh that arms the sheet can't also
    // close it.
    if (armed) {
        if (!snapshot.documentJobsPending && !hasUnfinishedFolder(items)) {
            // Called from within the loop's own work; the loop then schedules no further run.
            stop();
            host.closeSheet();
        }
    } else if (host.processingBusy() || snapshot.documentJobsPending ||
               std::any_of(items.begin(), items.end(), &ProcessingProgressModel::isActive)) {
        armed = true;
    }
    // Unchanged rows send no signal, so views aren't redrawn every second for nothing.
    if (items == rows) return;
    rows = items;
    Q_EMIT displayValuesChanged();
}

// 10 counted, 4 completed and progress 0.4 is active; 0 counted is not.
bool ProcessingProgressModel::isActive(const indexing::ProgressItem& item) {
    return item.notProcessedCount != 0 && item.notProcessedCount != item.completedCount && item.progress < 1.0 &&
           !ula::isEmptyDirectory(item.searchableFolder);
}

// Unlike isActive, a folder with 0 counted files and progress below 1 is unfinished here and holds
// the sheet open.
bool ProcessingProgressModel::hasUnfinishedFolder(const std::vector<indexing::ProgressItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const indexing::ProgressItem& item) {
        const bool countedFilesDone = item.notProcessedCount > 0 && item.completedCount >= item.notProcessedCount;
        return item.progress < 1.0 && !countedFilesDone && !ula::isEmptyDirectory(item.searchableFolder);
    });
}

} // namespace trovix::models::sheets
