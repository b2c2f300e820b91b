// Serial, bounded text-layer merges — see DigitalTextEnrichmentQueue.hpp.
#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"

#include "Platform/Shutdown.hpp"

#include "UlaTools/Log.hpp"

namespace trovix::processing {

DigitalTextEnrichmentQueue& DigitalTextEnrichmentQueue::shared() {
    static auto* instance = [] {
        auto* q = new DigitalTextEnrichmentQueue(4); // never destroyed: work may be queued until the end
        platform::registerProcessWorker([q] { q->stop(); });
        return q;
    }();
    return *instance;
}

DigitalTextEnrichmentQueue::DigitalTextEnrichmentQueue(int maxPending)
    : BoundedSerialQueue("orv.digital-text-enrichment", maxPending, [](const std::string& message) {
          ula::logMessage("[DigitalTextEnrichment] failed: " + message);
      }) {}

} // namespace trovix::processing
