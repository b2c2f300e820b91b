#pragma once
// Free disk space and the disk-full sheet. Below 2 GiB of free space on the
// documents volume processing takes no new documents, so that is where the
// user is told.
//
// DiskSpaceWatcher asks the free-space source at start() and then every 30 s
// and asks for the disk-full sheet each time the free space falls under the
// limit (not again while it stays under; once it has been enough again, the
// next fall counts anew).
//
// retryAfterDiskFull() is the sheet's "Retry": the sheet closes, and half a
// second later the free space is read again, bypassing the source's cache:
// still too little shows the disk-full sheet again, enough shows the
// processing sheet (which its own setting may suppress).
//
// Main thread. The source answers 0 when the space can't be read.

#include "Trovix/models/sheets/PollLoop.hpp"
#include "Trovix/models/sheets/SheetHost.hpp"
#include "Trovix/processing/PimItemsProcessing.hpp"

#include <functional>

namespace trovix::models::sheets {

inline constexpr double minimumFreeDiskSpaceGiB = processing::PimItemsProcessing::minimumFreeSpaceGiB;

/// Free space in GiB; `force` bypasses a cached value.
using FreeDiskSpace = std::function<double(bool force)>;

void retryAfterDiskFull(SheetHost& host, FreeDiskSpace freeSpace);

class DiskSpaceWatcher {
public:
    static constexpr double checkIntervalSeconds = 30.0;
    static constexpr double recheckDelaySeconds = 0.5;

    /// `host` must outlive the watcher.
    DiskSpaceWatcher(SheetHost& host, FreeDiskSpace freeSpace);
    DiskSpaceWatcher(const DiskSpaceWatcher&) = delete;
    DiskSpaceWatcher& operator=(const DiskSpaceWatcher&) = delete;

    /// Checks now and then every checkIntervalSeconds.
    void start();
    void stop();

private:
    void check();

    SheetHost& host;
    const FreeDiskSpace freeSpace;
    bool underLimit = false;
    PollLoop loop; // last: ends before the fields it reads
};

} // namespace trovix::models::sheets
