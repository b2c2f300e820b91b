#pragma once
// BoundedSerialQueue — runs blocks one at a time in submission order on one
// thread of its own, with at most `maxPending` blocks queued or running.
// enqueue() blocks its caller while that many are outstanding, so a producer
// that is faster than the queue waits instead of piling up work (and the
// memory the blocks hold). A block that throws is reported through
// `onFailure` and the queue goes on.
//
// enqueue() must not be called from the queue's own thread (it would wait
// for itself). Any other thread. `mutex` guards `outstanding`, `waiting` and
// `stopped`.

#include "Platform/Executor.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace trovix::processing {

class BoundedSerialQueue {
public:
    /// `maxPending` below 1 counts as 1. `onFailure` gets the message of a
    /// block's exception (may be empty: failures are dropped).
    BoundedSerialQueue(std::string label, int maxPending, std::function<void(const std::string&)> onFailure = {});
    /// stop().
    ~BoundedSerialQueue();
    BoundedSerialQueue(const BoundedSerialQueue&) = delete;
    BoundedSerialQueue& operator=(const BoundedSerialQueue&) = delete;

    /// Queues `block`; returns once it is queued, after waiting while
    /// `maxPending` blocks are outstanding.
    void enqueue(std::function<void()> block);
    /// Waits until every block queued before the call has run.
    void drain();
    /// Callers blocked in enqueue() right now (diagnostics, tests).
    int waitingEnqueuers() const;
    /// Runs the blocks already queued, then ends the thread; later blocks are
    /// dropped and blocked enqueue() calls return. Safe to call again.
    void stop();

private:
    const int maxPending;
    const std::function<void(const std::string&)> onFailure;
    mutable std::mutex mutex;
    std::condition_variable room;
    int outstanding = 0; // queued or running
    int waiting = 0;     // callers blocked in enqueue()
    bool stopped = false;
    platform::SerialQueue queue; // last: its thread uses the fields above
};

} // namespace trovix::processing
