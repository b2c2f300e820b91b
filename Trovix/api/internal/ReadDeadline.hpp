#pragma once
// ReadDeadline — when a connection that is still reading its request is given up.
//
// Two clocks run at once:
//   idle     no byte for `idle` since the last read (re-armed by every read);
//   overall  the head not complete `head` after accepting, or the body not
//            complete `body` after the head: a client that trickles a byte now
//            and then keeps the idle clock alive but not the overall one.
// Pure: the connection arms one timer at nextCheck() and, when it fires, asks expired().

#include "Platform/Clock.hpp"

#include <algorithm>

namespace trovix::api {

class ReadDeadline {
public:
    ReadDeadline(platform::Duration idle, platform::Duration head, platform::Duration body,
                 platform::Instant acceptedAt)
        : idle(idle), body(body), lastRead(acceptedAt), phaseEnd(acceptedAt + head) {}

    void bytesRead(platform::Instant now) { lastRead = now; }
    /// The head is complete at `now`: the body's overall clock starts.
    void headComplete(platform::Instant now) { phaseEnd = now + body; }

    platform::Instant nextCheck() const { return std::min(lastRead + idle, phaseEnd); }
    bool expired(platform::Instant now) const { return now >= nextCheck(); }

private:
    platform::Duration idle;
    platform::Duration body;
    platform::Instant lastRead;
    platform::Instant phaseEnd;
};

} // namespace trovix::api
