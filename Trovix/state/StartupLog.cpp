/*
 * Prints each start-up step with its offset from the first call, keeping lock and time zero as
 * function statics so no set-up call is needed.
 */
#include "Trovix/state/StartupLog.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace trovix::state {

void logStartup(std::string_view label) {
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> start; // guarded by mutex
    double elapsed;
    {
        std::lock_guard lock(mutex);
        // Read under the lock: a time taken before it could precede another thread's start and
        // print as negative.
        const auto now = std::chrono::steady_clock::now();
        if (!start) start = now;
        elapsed = std::chrono::duration<double>(now - *start).count();
    }
    // The view need not end in a null character, which %s relies on.
    const std::string line(label);
    std::printf("[Startup] %.3fs %s\n", elapsed, line.c_str());
    std::fflush(stdout);
}

} // namespace trovix::state
