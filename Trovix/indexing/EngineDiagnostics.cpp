/*
 * Forwards counters and events to an installed pair of functions; install swaps the whole pair
 * under the mutex, and each call takes a snapshot through current and runs unlocked.
 */
#include "Trovix/indexing/EngineDiagnostics.hpp"

#include <utility>

namespace trovix::indexing {

void EngineDiagnostics::install(Increment increment, Record record) {
    auto installed = std::make_shared<const Sinks>(Sinks{std::move(increment), std::move(record)});
    std::lock_guard lock(mutex);
    sinks = std::move(installed);
}

std::shared_ptr<const EngineDiagnostics::Sinks> EngineDiagnostics::current() const {
    // The returned copy keeps a replaced pair alive until calls already using it end.
    std::lock_guard lock(mutex);
    return sinks;
}

void EngineDiagnostics::increment(std::string_view counter, std::int64_t by) const {
    if (const auto installed = current(); installed && installed->increment) installed->increment(counter, by);
}

void EngineDiagnostics::record(std::string_view source, std::string_view detail) const {
    if (const auto installed = current(); installed && installed->record) installed->record(source, detail);
}

} // namespace trovix::indexing
