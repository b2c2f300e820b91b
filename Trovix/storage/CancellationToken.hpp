#pragma once
// The stop flag of one searchable folder's long-running work.
//
// The folder's data manager creates one token and hands the same object
// (shared_ptr) to its processors and index upkeep passes. The owner calls
// cancel() just before it stops the folder's work; workers test
// isCancelled() at their own checkpoints (between documents, between shards)
// and leave their loop. A running step is never interrupted, and a token is
// never reset: a folder set up again gets a new token. Any thread.

#include <atomic>

namespace trovix::storage {

class CancellationToken {
public:
    CancellationToken() = default;
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;

    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }
    void cancel() { cancelled.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled{false};
};

} // namespace trovix::storage
