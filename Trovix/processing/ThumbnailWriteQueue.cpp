// Serial, bounded image writes — see ThumbnailWriteQueue.hpp.
#include "Trovix/processing/ThumbnailWriteQueue.hpp"

namespace trovix::processing {

ThumbnailWriteQueue& ThumbnailWriteQueue::shared() {
    static auto* instance = new ThumbnailWriteQueue(8); // lives for the rest of the process
    return *instance;
}

ThumbnailWriteQueue::ThumbnailWriteQueue(int maxPending) : semaphore(maxPending > 0 ? maxPending : 1) {}

ThumbnailWriteQueue::~ThumbnailWriteQueue() {
    queue.drain();
}

void ThumbnailWriteQueue::enqueue(std::function<void()> block) {
    semaphore.acquire();
    queue.post([this, block = std::move(block)] {
        try {
            block();
        } catch (const std::exception&) {
            // A failed write loses one picture; the queue goes on.
        }
        semaphore.release();
    });
}

void ThumbnailWriteQueue::drain() {
    queue.drain();
}

} // namespace trovix::processing
