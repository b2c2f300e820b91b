#pragma once
// RepairClaims — the documents of one folder whose repair is under way. A
// repair tombstones a document's stored entry, removes its rows and queues it
// for processing again; it ends when that processing has recorded a final
// state for the document. Two repairs may find the same documents wanting at
// once: a full-text shard found damaged is replaced when it is first opened
// and queues its documents, and the check for complete documents without
// their rows, which runs at every start, is what opens it.
//
// (1) The repair that claims a document first repairs it; the other leaves it
//     alone, so no repair removes the rows that another's processing has just
//     written, nor tombstones the entry that processing has just stored.
// (2) A repair decides from what it read before it claims. A document whose
//     repair's save ended after that reading began may have been read before
//     its rows were written anew, and is not claimed on that reading: the
//     check that found the document without rows and the repair of the shard
//     its reading replaced don't both take it up, whichever ends first. (A
//     save that ended before the reading began left its rows to be read.)
// (3) A repair's clearing (the tombstones and the removal of the rows) and the
//     save of a result of the same document never overlap: the clearing waits
//     for the document's saves under way, and a save that comes meanwhile
//     waits until the clearing ends. A save that comes while the entry is
//     tombstoned (the start's scan hands such a document in as a new one)
//     writes its rows after they were removed, so none are lost, and the
//     repair's queued processing finds either the tombstone or those rows.
//
// A claim that is never released (the processing recorded nothing: the file
// went away meanwhile, or an Office file waits for the consent to conversion)
// only keeps later repairs of the session from queuing that document again.
//
// Actor: public methods and the scopes lock `mutex`; the scopes wait on
// `changed` with it released.

#include "TrovixGlobal/PimItem.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trovix::indexing {

class RepairClaims {
public:
    /// A point in the order in which repaired documents' saves ended (rule 2).
    using Moment = std::uint64_t;

    /// Now: what a repair reads after this is read at this moment.
    Moment now() const;

    /// Those of `items` whose repair no one holds and whose repair ended no
    /// save since `readAt`, now held by the caller (in the order given).
    std::vector<PimItem> claim(const std::vector<PimItem>& items, Moment readAt);
    /// The repair of the document with this identity ended; nothing when none was held.
    void release(std::uint32_t combinedHash);

    /// Held while a repair tombstones its claimed documents and removes their
    /// rows (rule 3). Waits until none of them is being saved.
    class Clearing {
    public:
        Clearing(RepairClaims& claims, std::set<std::uint32_t> combinedHashes);
        ~Clearing();
        Clearing(const Clearing&) = delete;
        Clearing& operator=(const Clearing&) = delete;

    private:
        RepairClaims& claims;
        const std::set<std::uint32_t> hashes;
    };

    /// Held while one document's result is saved, its rows and then its
    /// entry (rule 3). Waits while a repair clears the document.
    class Saving {
    public:
        Saving(RepairClaims& claims, std::uint32_t combinedHash);
        ~Saving();
        Saving(const Saving&) = delete;
        Saving& operator=(const Saving&) = delete;

    private:
        RepairClaims& claims;
        const std::uint32_t hash;
        bool repairing = false; // the document's repair was held when the save began
    };

private:
    mutable std::mutex mutex;
    std::condition_variable changed;                   // a clearing or a save ended
    std::unordered_set<std::uint32_t> held;            // guarded by mutex
    std::unordered_set<std::uint32_t> clearing;        // guarded by mutex
    std::unordered_map<std::uint32_t, unsigned> saves; // guarded by mutex; saves under way per document
    std::unordered_map<std::uint32_t, Moment> savedAt; // guarded by mutex; when a repaired document's last save ended
    Moment moment = 0;                                 // guarded by mutex
};

} // namespace trovix::indexing
