/*
 * Keeps counts, recent events and rate figures in memory behind one mutex. Recording an event
 * updates three things under a single lock: the source's counter, the event list and the source's
 * list of times; a plain increment touches the counter alone. Readers build their results while
 * holding the lock, so what a caller gets back can't be changed by later recording.
 */
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"

#include <algorithm>
#include <cmath>

namespace trovix::api {

double roundTo2Decimals(double value) { return std::round(value * 100.0) / 100.0; }

double secondsSince1970(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

DiagnosticsCollector& DiagnosticsCollector::shared() {
    // Allocated once and not deleted, so code that still records while the process ends finds the
    // collector alive.
    static DiagnosticsCollector* collector = new DiagnosticsCollector(platform::Clock::system());
    return *collector;
}

DiagnosticsCollector::DiagnosticsCollector(const platform::Clock& clock) : wallClock(clock) {}

void DiagnosticsCollector::increment(std::string_view key, std::int64_t amount) {
    std::lock_guard lock(mutex);
    // The map's transparent comparison looks the view up without building a string; a string is
    // allocated just for a key's first use.
    auto it = counters.find(key);
    if (it == counters.end()) it = counters.emplace(std::string(key), 0).first;
    it->second += amount;
}

void DiagnosticsCollector::record(std::string_view source, std::string_view detail) {
    const platform::WallTime now = wallClock.wallNow();
    std::lock_guard lock(mutex);
    auto counter = counters.find(source);
    if (counter == counters.end()) counter = counters.emplace(std::string(source), 0).first;
    ++counter->second;

    events.push_back(Event{now, std::string(source), std::string(detail)});
    // With 500 kept, the thousandth event drops the oldest 500, and the next trim comes 500 events
    // later.
    if (events.size() >= 2 * maxEvents) events.erase(events.begin(), events.end() - maxEvents);

    auto list = times.find(source);
    if (list == times.end()) list = times.emplace(std::string(source), std::vector<double>{}).first;
    list->second.push_back(secondsSince1970(now));
    if (list->second.size() >= 2 * maxTimesPerSource)
        list->second.erase(list->second.begin(), list->second.end() - maxTimesPerSource);
}

std::map<std::string, std::int64_t> DiagnosticsCollector::counterValues() const {
    std::lock_guard lock(mutex);
    return {counters.begin(), counters.end()};
}

std::vector<DiagRate> DiagnosticsCollector::rates(double now) const {
    std::lock_guard lock(mutex);
    std::vector<DiagRate> result;
    result.reserve(times.size());
    for (const auto& [source, stamps] : times) {
        std::int64_t within5 = 0;
        std::int64_t within60 = 0;
        for (double t : stamps) {
            // The windows overlap: an event 3 s old counts in both, one 30 s old in the second
            // alone.
            if (now - t <= 5) ++within5;
            if (now - t <= 60) ++within60;
        }
        auto counter = counters.find(source);
        // Seven events within 5 s give 1.4 per second; the same seven over 60 s give 0.1167,
        // answered as 0.12.
        result.push_back(DiagRate{source, counter == counters.end() ? 0 : counter->second,
                                  roundTo2Decimals(static_cast<double>(within5) / 5.0),
                                  roundTo2Decimals(static_cast<double>(within60) / 60.0)});
    }
    // A stable sort leaves sources with equal 5 s rates in the map's name order, so the list
    // doesn't jump between requests.
    std::stable_sort(result.begin(), result.end(),
                     [](const DiagRate& a, const DiagRate& b) { return a.perSec5s > b.perSec5s; });
    return result;
}

std::vector<DiagEventDTO> DiagnosticsCollector::recentEvents(std::int64_t limit) const {
    std::lock_guard lock(mutex);
    const std::size_t k = limit <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(limit), events.size());
    std::vector<DiagEventDTO> result;
    result.reserve(k);
    // k is capped at the list's size, so the start can't lie before begin(): a limit of 20 with 7
    // events held starts at the first.
    for (auto it = events.end() - static_cast<std::ptrdiff_t>(k); it != events.end(); ++it)
        result.push_back(DiagEventDTO{formatDiagnosticsTimestamp(it->time), it->source, it->detail});
    return result;
}

} // namespace trovix::api
