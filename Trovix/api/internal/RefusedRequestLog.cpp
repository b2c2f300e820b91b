// RefusedRequestLog — see RefusedRequestLog.hpp.
#include "Trovix/api/internal/RefusedRequestLog.hpp"

#include "Trovix/api/server/ApiLog.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace trovix::api {
namespace {

using Kind = ApiRequestGuardVerdict::Kind;

/// One interval's refusals.
struct RefusalCounts {
    std::array<std::size_t, 3> byKind{}; // foreignHost, foreignOrigin, badContentType
    std::size_t logged = 0;
    std::size_t unlogged = 0;
};

std::size_t slotOf(Kind kind) {
    switch (kind) {
    case Kind::foreignHost:
        return 0;
    case Kind::foreignOrigin:
        return 1;
    case Kind::badContentType:
        return 2;
    case Kind::allowed:
        break; // not a refusal
    }
    std::abort();
}

/// The summary of an interval of `seconds` that left refusals unlogged.
std::string summaryOf(const RefusalCounts& counts, double seconds) {
    return "Abgelehnte Anfragen in den letzten " + std::to_string(std::lround(seconds)) +
           " s: " + std::to_string(counts.byKind[0]) + " mit fremdem Host-Header, " + std::to_string(counts.byKind[1]) +
           " mit fremdem Origin, " + std::to_string(counts.byKind[2]) +
           " an /mcp ohne Content-Type application/json; " + std::to_string(counts.unlogged) +
           " davon nicht einzeln protokolliert";
}

} // namespace

struct RefusedRequestLog::State {
    explicit State(platform::Scheduler& scheduler) : scheduler(scheduler) {}

    /// Ends the interval under way and logs its summary when it left
    /// refusals unlogged. Not with `mutex` held.
    void endInterval() {
        std::optional<std::string> summary;
        {
            std::lock_guard lock(mutex);
            if (timer) scheduler.cancel(*timer);
            timer.reset();
            const RefusalCounts counts = std::exchange(current, RefusalCounts{});
            if (counts.unlogged > 0) summary = summaryOf(counts, platform::toSeconds(scheduler.clock().now() - began));
        }
        if (summary) apiLog(*summary);
    }

    platform::Scheduler& scheduler;
    std::mutex mutex;
    RefusalCounts current;                             // guarded by mutex
    platform::Instant began{};                         // guarded by mutex; the interval's first refusal
    std::optional<platform::Scheduler::TimerId> timer; // guarded by mutex; set while an interval runs
};

RefusedRequestLog::RefusedRequestLog(platform::Scheduler& scheduler) : state(std::make_shared<State>(scheduler)) {}

RefusedRequestLog::~RefusedRequestLog() {
    state->endInterval();
}

void RefusedRequestLog::refused(ApiRequestGuardVerdict::Kind kind, const std::string& line) {
    bool logLine = false;
    {
        std::lock_guard lock(state->mutex);
        RefusalCounts& counts = state->current;
        ++counts.byKind[slotOf(kind)];
        logLine = counts.logged < linesPerInterval;
        ++(logLine ? counts.logged : counts.unlogged);
        if (!state->timer) {
            state->began = state->scheduler.clock().now();
            const auto end = [weak = std::weak_ptr<State>(state)] {
                if (const auto alive = weak.lock()) alive->endInterval();
            };
            state->timer = state->scheduler.after(platform::seconds(summaryInterval), end);
        }
    }
    if (logLine) apiLog(line);
}

} // namespace trovix::api
