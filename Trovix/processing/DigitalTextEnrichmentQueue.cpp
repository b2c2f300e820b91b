// Serial, bounded text-layer merges — see DigitalTextEnrichmentQueue.hpp.
#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"

#include "UlaTools/Log.hpp"

namespace trovix::processing {

DigitalTextEnrichmentQueue& DigitalTextEnrichmentQueue::shared() {
    static auto* instance = new DigitalTextEnrichmentQueue(4); // lives for the rest of the process
    return *instance;
}

DigitalTextEnrichmentQueue::DigitalTextEnrichmentQueue(int maxPending)
    : BoundedSerialQueue("orv.digital-text-enrichment", maxPending, [](const std::string& message) {
          ula::logMessage("[DigitalTextEnrichment] failed: " + message);
      }) {}

} // namespace trovix::processing
