/*
 * Builds the diagnostics snapshot and the event list as JSON. For the snapshot, the handler thread
 * first samples the process, then posts a trivial task to the main executor and another to the
 * probe queue, blocking on each in turn, and last reads the collector. In each probe the task and
 * a timer race to settle one shared outcome. A probe without a latency shows up three ways: a
 * false flag, a missing latency key and a note.
 */
#include "Trovix/api/endpoints/DiagnosticsHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/internal/DecimalText.hpp"
#include "Trovix/api/internal/ProcessFigures.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace trovix::api {
namespace {

constexpr double probeTimeoutMs = 750;

/// The state one probe's two ends share: the first to arrive decides.
struct ProbeOutcome {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;                 // guarded by mutex
    std::optional<double> latencyMs;   // guarded by mutex

    // The second caller finds `done` set and changes nothing, so the result stays fixed once the
    // waiter may have read it.
    void settle(std::optional<double> value) {
        {
            // The inner scope releases the mutex before the notification, so the woken waiter
            // doesn't run straight into a held lock.
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            latencyMs = value;
        }
        settled.notify_all();
    }
};

} // namespace

std::optional<double> probeLatencyMs(platform::Scheduler& scheduler, platform::Instant start, double timeoutMs,
                                     const std::function<void(std::function<void()> finished)>& work) {
    // Shared ownership, because a task that finishes after the time-out settles the outcome when
    // this function has already returned.
    auto outcome = std::make_shared<ProbeOutcome>();
    platform::Clock& clock = scheduler.clock();
    // Armed before the work starts, so time spent in starting it counts too; 750 ms become 0.75 s.
    const auto timer = scheduler.after(platform::seconds(timeoutMs / 1000.0), [outcome] { outcome->settle(std::nullopt); });
    // The clock is held by reference and has to outlive even a late finish.
    work([outcome, &clock, start] {
        outcome->settle(std::chrono::duration<double, std::milli>(clock.now() - start).count());
    });
    std::unique_lock lock(outcome->mutex);
    // The predicate is tested before sleeping, so work that finished inside work() returns at
    // once; it also absorbs spurious wake-ups.
    outcome->settled.wait(lock, [&] { return outcome->done; });
    const auto result = outcome->latencyMs;
    // Released before the cancel, because the timer's callback takes this same mutex in settle().
    lock.unlock();
    scheduler.cancel(timer);
    return result;
}

std::int64_t boundedQueryInteger(const std::optional<std::string>& text, std::int64_t fallback, std::int64_t low,
                                 std::int64_t high) {
    // With bounds 1 and 500, "900" gives 500, "-3" gives 1 and "abc" gives the fallback, which is
    // clamped as well.
    const auto value = text ? signedDecimal(*text) : std::nullopt;
    return std::clamp(value.value_or(fallback), low, high);
}

nlohmann::ordered_json eventsJson(const DiagnosticsCollector& collector, std::int64_t limit) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& event : collector.recentEvents(limit)) {
        nlohmann::ordered_json item;
        item["time"] = event.time;
        item["source"] = event.source;
        item["detail"] = event.detail;
        list.push_back(std::move(item));
    }
    return list;
}

ApiResponse DiagnosticsHandler::diagnostics(const ApiRequest& request) const {
    const std::int64_t eventCount = boundedQueryInteger(request.query("events"), 20, 1, 500);
    const ProcessSample figures = process->sample();
    platform::Clock& clock = scheduler->clock();

    // Blocks until the main executor has run the task, so this handler belongs on another thread
    // than the one it probes.
    const auto mainLatency = probeLatencyMs(*scheduler, clock.now(), probeTimeoutMs, [this](auto finished) {
        mainExecutor->post(std::move(finished));
    });
    const auto coreLatency = probeLatencyMs(*scheduler, clock.now(), probeTimeoutMs, [this](auto finished) {
        // The registry call may block, so it runs on the queue while this thread waits at most the
        // time-out. A stuck call also holds back later probes on the same serial queue. The task
        // captures the registry pointer and not `this`, so the registry must outlive it.
        probeQueue->post([registry = registry, finished = std::move(finished)] {
            (void)registry->taskManager();
            finished();
        });
    });

    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    if (!mainLatency) notes.push_back("Main-Thread antwortet nicht innerhalb 750ms — UI/Rendering überlastet.");
    if (!coreLatency)
        notes.push_back("CoreManagerData-Actor antwortet nicht innerhalb 750ms — Verarbeitungs-Contention. (Genau das "
                        "lässt /status und /processing/* hängen.)");
    // One copy serves both the note and the counters object, so an event recorded in between can't
    // make them disagree.
    const auto counters = collector->counterValues();
    if (counters.empty()) notes.push_back("Hot-Path-Instrumentierung folgt in Phase 2 — counters/rates/events noch leer.");

    nlohmann::ordered_json body;
    body["timestamp"] = formatDiagnosticsTimestamp(clock.wallNow());
    body["uptime_seconds"] = roundTo2Decimals(platform::toSeconds(clock.now() - startTime));

    nlohmann::ordered_json processJson;
    // Divided by 1024 × 1024: 157286400 bytes are answered as 150.0.
    processJson["rss_footprint_mb"] =
        figures.footprintBytes ? roundTo2Decimals(static_cast<double>(*figures.footprintBytes) / 1048576.0) : -1.0;
    processJson["cpu_percent"] = roundTo2Decimals(figures.cpuPercent);
    processJson["thread_count"] = figures.threadCount;
    body["process"] = std::move(processJson);

    nlohmann::ordered_json responsiveness;
    responsiveness["main_thread_responsive"] = mainLatency.has_value();
    if (mainLatency) responsiveness["main_thread_latency_ms"] = roundTo2Decimals(*mainLatency);
    responsiveness["core_actor_responsive"] = coreLatency.has_value();
    if (coreLatency) responsiveness["core_actor_latency_ms"] = roundTo2Decimals(*coreLatency);
    body["responsiveness"] = std::move(responsiveness);

    // Explicitly an object, since a default JSON value would be written as null when there are no
    // counters.
    nlohmann::ordered_json countersJson = nlohmann::ordered_json::object();
    for (const auto& [name, value] : counters) countersJson[name] = value;
    body["counters"] = std::move(countersJson);

    nlohmann::ordered_json ratesJson = nlohmann::ordered_json::array();
    // Wall time, because the collector stamps its events with wall time; the instants used for
    // latency and uptime can't be compared with those.
    for (const DiagRate& rate : collector->rates(secondsSince1970(clock.wallNow()))) {
        nlohmann::ordered_json item;
        item["source"] = rate.source;
        item["total"] = rate.total;
        item["per_sec_5s"] = rate.perSec5s;
        item["per_sec_60s"] = rate.perSec60s;
        ratesJson.push_back(std::move(item));
    }
    body["rates"] = std::move(ratesJson);
    body["recent_events"] = eventsJson(*collector, eventCount);
    body["notes"] = std::move(notes);
    return ApiResponse::json(200, body);
}

ApiResponse DiagnosticsHandler::events(const ApiRequest& request) const {
    return ApiResponse::json(200, eventsJson(*collector, boundedQueryInteger(request.query("limit"), 100, 1, 500)));
}

} // namespace trovix::api
