// The navigation trace — see NavTiming.hpp.
#include "UlaTools/NavTiming.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/DateHelpers.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace ula {
namespace {

std::atomic<double> navTimingStart{0};

double now() {
    return secondsSinceReferenceDate(platform::Scheduler::shared().clock().wallNow());
}

} // namespace

void setNavTimingStart() {
    navTimingStart.store(now());
}

void navTiming(std::string_view label) {
    // Loaded once, so a stamp set meanwhile by another thread can't change between the test and
    // the subtraction.
    const double start = navTimingStart.load();
    if (!(start > 0)) return;
    const double elapsed = (now() - start) * 1000;
    // The wall clock can be set back after the stamp.
    if (elapsed < 0) return;
    // The explicit length is needed because a string_view need not end in a zero byte.
    std::printf("[NavTiming] %.*s: %.1fms\n", static_cast<int>(label.size()), label.data(), elapsed);
    std::fflush(stdout);
}

} // namespace ula
