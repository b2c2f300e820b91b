#pragma once
// A manual clock and a scheduler on it, installed as the shared scheduler for
// the life of the object. Tests step time with advance() instead of sleeping.

#include "Platform/Clock.hpp"
#include "Platform/Scheduler.hpp"

namespace testsupport {

class ManualTime {
public:
    ManualTime() { platform::Scheduler::setShared(&scheduler); }
    ~ManualTime() { platform::Scheduler::setShared(nullptr); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    /// Moves time forward, running every timer that comes due on the way.
    void advance(double seconds) { scheduler.advance(platform::seconds(seconds)); }

    platform::ManualClock clock;
    platform::Scheduler scheduler{clock};
};

} // namespace testsupport
