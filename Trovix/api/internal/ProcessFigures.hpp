#pragma once
// ProcessFigures — memory, CPU and thread figures of this process from /proc.
//
//   footprint  private memory the process owns: RssAnon + VmSwap of
//              /proc/self/status (shared file pages are not counted), in bytes
//   cpu        CPU time of all threads since the previous sample (or since the
//              sampler was made) divided by the wall time between, as a
//              percentage where 100 is one core fully busy
//   threads    the entries of /proc/self/task
// A figure that can't be read is absent (footprint) or 0 (threads and CPU,
// together, when the thread list can't be read). Any thread.

#include <cstdint>
#include <mutex>
#include <optional>

namespace trovix::api {

struct ProcessSample {
    std::optional<std::uint64_t> footprintBytes;
    double cpuPercent = 0;
    std::int64_t threadCount = 0;
};

class ProcessFigures {
public:
    ProcessFigures();
    ProcessSample sample();

private:
    std::mutex mutex;
    double lastCpuSeconds;  // guarded by mutex
    double lastWallSeconds; // guarded by mutex
};

} // namespace trovix::api
