#pragma once
// DigitalTextEnrichmentQueue — runs the text-layer merges of PDFs one at a
// time in submission order ("orv.digital-text-enrichment"), with at most
// `maxPending` merges queued or running. enqueue() blocks its caller while
// that many are outstanding, so callers hand work over from a background
// thread, never from a processing job or the interface thread, and never
// from the queue's own thread. A merge that throws is logged.

#include "Trovix/processing/BoundedSerialQueue.hpp"

namespace trovix::processing {

class DigitalTextEnrichmentQueue : public BoundedSerialQueue {
public:
    /// The process-wide queue with 4 permits, made on first use.
    static DigitalTextEnrichmentQueue& shared();

    explicit DigitalTextEnrichmentQueue(int maxPending);
};

} // namespace trovix::processing
