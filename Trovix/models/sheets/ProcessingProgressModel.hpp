#pragma once
// The state of the "Data Processing" sheet: the progress rows of every
// searchable folder, refreshed once a second from the engine's progress
// actor, and the rule by which the sheet closes itself.
//
// Polling: start() asks the source at once and then every second (on the
// shared scheduler, applied on the main executor) until stop(), the model's
// end, or the sheet closing itself.
//
// Closing: the sheet arms itself at the first refresh that finds work under
// way (processing busy, document jobs waiting or running, or a row still
// active); from then on it closes at the first refresh that finds no document
// job and no unfinished folder, that is as soon as the work is done, not when
// the busy flag and the folders' progress settle seconds later. Opened while
// nothing runs, it stays open until the user closes it.
//
// Main thread.

#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/models/sheets/PollLoop.hpp"
#include "Trovix/models/sheets/SheetHost.hpp"

#include <QObject>

#include <functional>
#include <vector>

namespace trovix::models::sheets {

class ProcessingProgressModel : public QObject {
    Q_OBJECT
public:
    static constexpr double pollSeconds = 1.0;
    /// One refresh's view of the engine.
    struct Snapshot {
        std::vector<indexing::ProgressItem> items;
        /// Document jobs wait or run in the engine's task lanes.
        bool documentJobsPending = false;
    };
    using Source = std::function<Snapshot()>;

    /// `host` must outlive the model.
    ProcessingProgressModel(SheetHost& host, Source source, QObject* parent = nullptr);

    void start();
    void stop();
    bool isPolling() const { return loop.running(); }

    const std::vector<indexing::ProgressItem>& displayValues() const { return rows; }
    bool closeOnProcessingComplete() const { return armed; }

    /// One refresh with `snapshot` (see the file comment).
    void applyProgressItems(const Snapshot& snapshot);

    /// The row is still being processed: counted files, not all done,
    /// progress below 1, and its folder has visible entries.
    static bool isActive(const indexing::ProgressItem& item);
    /// Some folder with visible entries has progress below 1 while nothing
    /// was counted in for it yet or not all its counted files are done.
    static bool hasUnfinishedFolder(const std::vector<indexing::ProgressItem>& items);

Q_SIGNALS:
    void displayValuesChanged();

private:
    SheetHost& host;
    const Source source;
    std::vector<indexing::ProgressItem> rows;
    bool armed = false;
    PollLoop loop; // last: ends before the fields it reads
};

} // namespace trovix::models::sheets
