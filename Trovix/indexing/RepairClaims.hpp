#pragma once
// RepairClaims — the documents of one folder whose repair is under way. A
// repair tombstones a document's stored entry, removes its rows and queues it
// for processing again; it ends when that processing has recorded a final
// state for the document. Two repairs may find the same documents wanting at
// once: a full-text shard found damaged is replaced when it is first opened
// and queues its documents, and the check for complete documents without
// their rows, which runs at every start, is what opens it. The repair that
// claims a document first repairs it; the other leaves it alone, so no repair
// removes the rows that another's processing has just written, nor tombstones
// the entry that processing has just stored.
//
// A claim that is never released (the processing recorded nothing: the file
// went away meanwhile, or an Office file waits for the consent to conversion)
// only keeps later repairs of the session from queuing that document again.
//
// Actor: public methods lock `mutex`.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace trovix::indexing {

class RepairClaims {
public:
    /// Those of `items` whose repair no one holds, now held by the caller (in
    /// the order given).
    std::vector<PimItem> claim(const std::vector<PimItem>& items);
    /// The repair of the document with this identity ended; nothing when none was held.
    void release(std::uint32_t combinedHash);

private:
    std::mutex mutex;
    std::unordered_set<std::uint32_t> held; // guarded by mutex
};

} // namespace trovix::indexing
