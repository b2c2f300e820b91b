#pragma once
// One process-wide budget of open shard connections, shared by every store
// kind of every folder.
//
// A folder has 80 shard files; an open connection in WAL mode holds three
// descriptors (the database, its -wal and its -shm). Keeping every shard of
// every folder open would run a process with many folders out of descriptors
// ("unable to open database file"); opening and closing per operation costs an
// open, the pragmas, the schema check and the checkpoint of the close. So
// stores stay open, and the least recently used idle one is closed when the
// budget is full.
//
// (1) A Slot is the place of one shard's store of one balancer. take() hands
//     its open store out for exclusive use (or nothing, after counting room
//     for a new one); giveBack() returns it as the most recently used one, or
//     gives the room back when nothing was opened.
// (2) Only idle stores (given back) are closed to make room; a store in use
//     is never touched, so the budget may be exceeded while more stores than
//     it allows are in use at once.
// (3) Stores are closed outside the budget's lock, by the thread that needed
//     the room, before it opens its own.
//
// Locking: `mutex` guards every slot's store and the idle list. Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace trovix::storage {

class ShardConnectionBudget {
public:
    /// Descriptors one open shard connection holds.
    static constexpr std::size_t descriptorsPerConnection = 3;
    /// The budget under an unlimited (or huge) number of descriptors.
    static constexpr std::size_t mostConnections = 16384;

    /// The process-wide budget. On first use it raises the soft limit of open
    /// files to the hard limit and sizes itself from the result.
    static ShardConnectionBudget& shared();

    explicit ShardConnectionBudget(std::size_t maxOpen);
    ShardConnectionBudget(const ShardConnectionBudget&) = delete;
    ShardConnectionBudget& operator=(const ShardConnectionBudget&) = delete;

    /// Changes the budget; idle stores beyond it are closed at the next take().
    void setMaxOpen(std::size_t maxOpen);
    std::size_t maxOpen() const;
    /// Stores open now (idle or in use) plus room counted for stores being opened.
    std::size_t openCount() const;

    class Slot {
    public:
        explicit Slot(ShardConnectionBudget& budget);
        /// Closes the slot's store. No store of this slot may be in use.
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        /// The slot's open store for exclusive use, or null when it holds none;
        /// then room for one is counted (closing idle stores of other slots
        /// if needed) and the caller opens it.
        std::shared_ptr<void> take();
        /// Returns the store taken or opened after take(); null when none was
        /// opened (its room is given back).
        void giveBack(std::shared_ptr<void> store);
        /// True while the slot keeps an idle store.
        bool holdsStore() const;

    private:
        friend class ShardConnectionBudget;
        ShardConnectionBudget& budget;
        std::shared_ptr<void> store; // guarded by budget.mutex; set while idle
        // The slot's links in the budget's idle list (the slot is its own node,
        // so giving a store back allocates nothing); guarded by budget.mutex,
        // meaningful while store is set.
        Slot* newer = nullptr;
        Slot* older = nullptr;
    };

private:
    /// Takes idle stores out, least recently used first, until the budget
    /// holds; the caller closes them after unlocking.
    std::vector<std::shared_ptr<void>> evictLocked();
    /// Puts `slot` first in the idle list (most recently used).
    void pushIdleLocked(Slot& slot);
    /// Takes `slot` out of the idle list.
    void unlinkIdleLocked(Slot& slot);

    mutable std::mutex mutex;
    std::size_t limit;     // guarded by mutex
    std::size_t open = 0;  // guarded by mutex
    // The idle list, linked through the slots: guarded by mutex.
    Slot* mostRecent = nullptr;  // the most recently given back idle slot
    Slot* leastRecent = nullptr; // the next one closed to make room
};

/// Raises the soft limit of open files to the hard limit; returns the soft
/// limit in force afterwards (unchanged when it could not be raised).
std::size_t raiseOpenFileLimit();

/// The shard connections a process with `openFileLimit` descriptors keeps
/// open: three quarters of the descriptors, three per connection, at least 16
/// and at most mostConnections. A search opens every shard of every folder it
/// names, so a budget below that closes and reopens shard files on each
/// search; an idle connection costs little memory (its page cache holds only
/// the pages it read, at most 2 MB).
std::size_t connectionBudgetFor(std::size_t openFileLimit);

} // namespace trovix::storage
