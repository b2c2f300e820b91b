#pragma once
// GET /api/v1/diagnostics (a snapshot) and GET /api/v1/diagnostics/events
// (the recent events alone). Both need the token and never answer an error.
//
// DiagSnapshot, keys in this order:
//   timestamp        2026-12-15T11:30:54.123Z, taken after the probes
//   uptime_seconds   since the server was created, rounded to 2 decimals
//   process          {rss_footprint_mb (−1 when unreadable), cpu_percent, thread_count}
//   responsiveness   {main_thread_responsive, main_thread_latency_ms?,
//                     core_actor_responsive, core_actor_latency_ms?}
//                    (a latency key is left out after a time-out)
//   counters, rates, recent_events   from the DiagnosticsCollector
//   notes            German warnings: a probe that timed out, no counters yet
// The two probes run one after the other, each given 750 ms: whether the main
// thread, and the folder registry, answer a trivial request in time. The
// process figures are sampled before the probes.
//
// Query parameters: `events` (default 20) and `limit` (default 100), each a
// whole decimal number with optional sign, kept within 1…500; anything else
// gives the default.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

class DiagnosticsCollector;
class ProcessFigures;

/// Starts `work`, which calls its argument once it is done, and waits for
/// that or for `timeoutMs` on `scheduler` (whichever comes first). Returns the
/// milliseconds from `start` to the end of the work on the scheduler's clock,
/// or nothing after a time-out. A late finish is ignored.
std::optional<double> probeLatencyMs(platform::Scheduler& scheduler, platform::Instant start, double timeoutMs,
                                     const std::function<void(std::function<void()> finished)>& work);

/// A query value read as a whole decimal number (optional sign) within the
/// 64-bit range and kept within [low, high]; `fallback` when missing or not such a number.
std::int64_t boundedQueryInteger(const std::optional<std::string>& text, std::int64_t fallback, std::int64_t low,
                                 std::int64_t high);

struct DiagnosticsHandler {
    platform::Scheduler* scheduler;           ///< clock of uptime and timestamps, and the probes' time-outs
    platform::Instant startTime;              ///< the server's creation
    DiagnosticsCollector* collector;
    platform::Executor* mainExecutor;         ///< target of the main-thread probe
    indexing::CoreManagerData* registry;      ///< target of the registry probe
    std::shared_ptr<platform::SerialQueue> probeQueue; ///< where the registry probe waits for the registry
    std::shared_ptr<ProcessFigures> process;

    ApiResponse diagnostics(const ApiRequest& request) const;
    ApiResponse events(const ApiRequest& request) const;
};

/// The response body of a list of events.
nlohmann::ordered_json eventsJson(const DiagnosticsCollector& collector, std::int64_t limit);

} // namespace trovix::api
