// Serial queue with a bounded backlog — see BoundedSerialQueue.hpp.
#include "Trovix/processing/BoundedSerialQueue.hpp"

#include <algorithm>

namespace trovix::processing {

// With a limit of 0, `outstanding < maxPending` would never hold and enqueue() would wait until
// stop().
BoundedSerialQueue::BoundedSerialQueue(std::string label, int maxPending,
                                       std::function<void(const std::string&)> onFailure)
    : maxPending(std::max(1, maxPending)), onFailure(std::move(onFailure)), queue(std::move(label)) {}

BoundedSerialQueue::~BoundedSerialQueue() { stop(); }

void BoundedSerialQueue::stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    room.notify_all();
    // Called without `mutex`, because blocks that are still running down need it to lower
    // `outstanding`.
    queue.stop();
}

void BoundedSerialQueue::enqueue(std::function<void()> block) {
    {
        std::unique_lock lock(mutex);
        ++waiting;
        room.wait(lock, [this] { return stopped || outstanding < maxPending; });
        --waiting;
        if (stopped) return;
        // The slot is taken before the block is posted, so other callers already count it while it
        // is still queued.
        ++outstanding;
    }
    queue.post([this, block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& error) {
            if (onFailure) onFailure(error.what());
        }
        {
            // Reached after a reported exception too, so a failing block gives its slot back.
            std::lock_guard lock(mutex);
            --outstanding;
        }
        // One slot came free, so waking one caller is enough.
        room.notify_one();
    });
}

void BoundedSerialQueue::drain() {
    queue.drain();
}

int BoundedSerialQueue::waitingEnqueuers() const {
    std::lock_guard lock(mutex);
    return waiting;
}

} // namespace trovix::processing
