#pragma once
// ThumbnailWriteQueue — runs image file writes in the background, one at a
// time in submission order ("orv.thumbnail-write"), with at most `maxPending`
// writes queued or running. enqueue() blocks its caller while that many are
// outstanding, which bounds the encoded pictures held in memory. A write
// that throws loses one picture; the queue goes on.
//
// Must not be called from the queue's own thread (it would wait for itself).

#include "Trovix/processing/BoundedSerialQueue.hpp"

namespace trovix::processing {

class ThumbnailWriteQueue : public BoundedSerialQueue {
public:
    /// The process-wide queue with 8 permits, made on first use.
    static ThumbnailWriteQueue& shared();

    explicit ThumbnailWriteQueue(int maxPending);
};

} // namespace trovix::processing
