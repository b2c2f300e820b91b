// Serial, bounded text-layer merges — see DigitalTextEnrichmentQueue.hpp.
#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"

#include "UlaTools/Log.hpp"

namespace trovix::processing {

DigitalTextEnrichmentQueue& DigitalTextEnrichmentQueue::shared() {
    static auto* instance = new DigitalTextEnrichmentQueue(4); // lives for the rest of the process
    return *instance;
}

DigitalTextEnrichmentQueue::DigitalTextEnrichmentQueue(int maxPending) : semaphore(maxPending > 0 ? maxPending : 1) {}

DigitalTextEnrichmentQueue::~DigitalTextEnrichmentQueue() {
    queue.drain();
}

void DigitalTextEnrichmentQueue::enqueue(std::function<void()> block) {
    semaphore.acquire();
    queue.post([this, block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& error) {
            ula::logMessage(std::string("[DigitalTextEnrichment] failed: ") + error.what());
        }
        semaphore.release();
    });
}

void DigitalTextEnrichmentQueue::drain() {
    queue.drain();
}

} // namespace trovix::processing
