#pragma once
// TransferDeadline — when a connection that reads its request, or writes its
// answer, is given up.
//
// Two clocks run at once:
//   idle     no byte moved for `idle` since the last one (re-armed by every
//            read or write that goes through);
//   overall  a phase not complete in its time: reading, the head `first`
//            after accepting and the body `second` after the head; writing,
//            the answer within `first` (it has one phase). A client that
//            trickles a byte now and then keeps the idle clock alive but not
//            the overall one.
// Pure: the connection arms one timer at nextCheck() and, when it fires, asks expired().

#include "Platform/Clock.hpp"

#include <algorithm>

namespace trovix::api {

class TransferDeadline {
public:
    TransferDeadline(platform::Duration idle, platform::Duration first, platform::Duration second,
                     platform::Instant startedAt)
        : idle(idle), second(second), lastProgress(startedAt), phaseEnd(startedAt + first) {}

    void bytesMoved(platform::Instant now) { lastProgress = now; }
    /// The first phase (the head) is complete at `now`: the second one's overall clock starts.
    void firstPhaseComplete(platform::Instant now) { phaseEnd = now + second; }

    platform::Instant nextCheck() const { return std::min(lastProgress + idle, phaseEnd); }
    bool expired(platform::Instant now) const { return now >= nextCheck(); }

private:
    platform::Duration idle;
    platform::Duration second;
    platform::Instant lastProgress;
    platform::Instant phaseEnd;
};

} // namespace trovix::api
