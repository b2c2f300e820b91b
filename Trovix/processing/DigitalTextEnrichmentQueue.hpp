#pragma once
// DigitalTextEnrichmentQueue — runs the text-layer merges of PDFs one at a
// time in submission order ("orv.digital-text-enrichment"), with at most
// `maxPending` merges queued or running. enqueue() blocks its caller while
// that many are outstanding, so callers hand work over from a background
// thread, never from a processing job or the interface thread, and never
// from the queue's own thread.

#include "Platform/Executor.hpp"

#include <functional>
#include <semaphore>

namespace trovix::processing {

class DigitalTextEnrichmentQueue {
public:
    /// The process-wide queue with 4 permits, made on first use.
    static DigitalTextEnrichmentQueue& shared();

    explicit DigitalTextEnrichmentQueue(int maxPending);
    /// Runs the blocks already queued, then stops.
    ~DigitalTextEnrichmentQueue();
    DigitalTextEnrichmentQueue(const DigitalTextEnrichmentQueue&) = delete;
    DigitalTextEnrichmentQueue& operator=(const DigitalTextEnrichmentQueue&) = delete;

    /// Queues `block`; returns once it is queued.
    void enqueue(std::function<void()> block);
    /// Waits until every block queued before the call has run.
    void drain();

private:
    std::counting_semaphore<> semaphore;
    platform::SerialQueue queue{"orv.digital-text-enrichment"}; // last: its thread uses the semaphore
};

} // namespace trovix::processing
