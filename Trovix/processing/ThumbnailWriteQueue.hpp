#pragma once
// ThumbnailWriteQueue — runs image file writes in the background, one at a
// time in submission order ("orv.thumbnail-write"), with at most `maxPending`
// writes queued or running. enqueue() blocks its caller while that many are
// outstanding, which bounds the encoded pictures held in memory.
//
// Must not be called from the queue's own thread (it would wait for itself).

#include "Platform/Executor.hpp"

#include <functional>
#include <semaphore>

namespace trovix::processing {

class ThumbnailWriteQueue {
public:
    /// The process-wide queue with 8 permits, made on first use.
    static ThumbnailWriteQueue& shared();

    explicit ThumbnailWriteQueue(int maxPending);
    /// Runs the blocks already queued, then stops.
    ~ThumbnailWriteQueue();
    ThumbnailWriteQueue(const ThumbnailWriteQueue&) = delete;
    ThumbnailWriteQueue& operator=(const ThumbnailWriteQueue&) = delete;

    /// Queues `block`; returns once it is queued. Any thread but the queue's.
    void enqueue(std::function<void()> block);
    /// Waits until every block queued before the call has run.
    void drain();

private:
    std::counting_semaphore<> semaphore;
    platform::SerialQueue queue{"orv.thumbnail-write"}; // last: its thread uses the semaphore
};

} // namespace trovix::processing
