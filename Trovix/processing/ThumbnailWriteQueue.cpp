// Serial, bounded image writes — see ThumbnailWriteQueue.hpp.
#include "Trovix/processing/ThumbnailWriteQueue.hpp"

#include "Platform/Shutdown.hpp"

namespace trovix::processing {

ThumbnailWriteQueue& ThumbnailWriteQueue::shared() {
    static auto* instance = [] {
        auto* q = new ThumbnailWriteQueue(8); // never destroyed: work may be queued until the end
        platform::registerProcessWorker([q] { q->stop(); });
        return q;
    }();
    return *instance;
}

ThumbnailWriteQueue::ThumbnailWriteQueue(int maxPending) : BoundedSerialQueue("orv.thumbnail-write", maxPending) {}

} // namespace trovix::processing
