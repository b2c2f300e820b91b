// Serial, bounded image writes — see ThumbnailWriteQueue.hpp.
#include "Trovix/processing/ThumbnailWriteQueue.hpp"

namespace trovix::processing {

ThumbnailWriteQueue& ThumbnailWriteQueue::shared() {
    static auto* instance = new ThumbnailWriteQueue(8); // lives for the rest of the process
    return *instance;
}

ThumbnailWriteQueue::ThumbnailWriteQueue(int maxPending) : BoundedSerialQueue("orv.thumbnail-write", maxPending) {}

} // namespace trovix::processing
