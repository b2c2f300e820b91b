#pragma once
// The state of the "Data Processing" sheet: the progress rows of every
// searchable folder, refreshed once a second from the engine's progress
// actor, and the rule by which the sheet closes itself.
//
// Polling: start() asks the source at once and then every second (on the
// shared scheduler, applied on the main executor) until stop(), the model's
// end, or the sheet closing itself.
//
// Closing: the sheet arms itself at the first refresh that finds processing
// busy; from then on it closes at the first refresh that finds processing
// idle and no unfinished folder. Opened while nothing runs, it stays open
// until the user closes it.
//
// Main thread.

#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/ui/sheets/model/PollLoop.hpp"
#include "Trovix/ui/sheets/model/SheetHost.hpp"

#include <QObject>

#include <functional>
#include <vector>

namespace trovix::ui {

class ProcessingProgressModel : public QObject {
    Q_OBJECT
public:
    static constexpr double pollSeconds = 1.0;
    using Source = std::function<std::vector<indexing::ProgressItem>()>;

    /// `host` must outlive the model.
    ProcessingProgressModel(SheetHost& host, Source source, QObject* parent = nullptr);

    void start();
    void stop();
    bool isPolling() const { return loop.running(); }

    const std::vector<indexing::ProgressItem>& displayValues() const { return rows; }
    bool closeOnProcessingComplete() const { return armed; }

    /// One refresh with `items` (see the file comment).
    void applyProgressItems(const std::vector<indexing::ProgressItem>& items);

    /// The row is still being processed: counted files, not all done,
    /// progress below 1, and its folder has visible entries.
    static bool isActive(const indexing::ProgressItem& item);
    /// Some folder with visible entries has progress below 1.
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

} // namespace trovix::ui
