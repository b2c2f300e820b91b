/*
 * Polls the progress source and keeps the latest rows, telling listeners only when they differ.
 * The same refresh decides whether the sheet closes itself, so start() and its loop drive both.
 */
#include "Trovix/ui/sheets/model/ProcessingProgressModel.hpp"

#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>

namespace trovix::ui {

ProcessingProgressModel::ProcessingProgressModel(SheetHost& host, Source source, QObject* parent)
    : QObject(parent), host(host), source(std::move(source)) {}

void ProcessingProgressModel::start() {
    if (loop.running()) return;
    loop.start(pollSeconds, [this] { applyProgressItems(source ? source() : std::vector<indexing::ProgressItem>{}); });
}

void ProcessingProgressModel::stop() {
    loop.stop();
}

void ProcessingProgressModel::applyProgressItems(const std::vector<indexing::ProgressItem>& items) {
    // Arming and closing exclude each other within one refresh: the refresh that finds the host
    // busy only arms, and a later one may close. Polling stops before the host is asked to close,
    // so the request is not repeated.
    if (armed) {
        if (!host.processingBusy() && !hasUnfinishedFolder(items)) {
            stop();
            host.closeSheet();
        }
    } else if (host.processingBusy()) {
        armed = true;
    }
    if (items == rows) return;
    rows = items;
    Q_EMIT displayValuesChanged();
}

bool ProcessingProgressModel::isActive(const indexing::ProgressItem& item) {
    return item.notProcessedCount != 0 && item.notProcessedCount != item.completedCount && item.progress < 1.0 &&
           !ula::isEmptyDirectory(item.searchableFolder);
}

bool ProcessingProgressModel::hasUnfinishedFolder(const std::vector<indexing::ProgressItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const indexing::ProgressItem& item) {
        return item.progress < 1.0 && !ula::isEmptyDirectory(item.searchableFolder);
    });
}

} // namespace trovix::ui
