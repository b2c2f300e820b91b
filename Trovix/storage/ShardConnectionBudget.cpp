// ShardConnectionBudget — least-recently-used closing of idle shard stores.
#include "Trovix/storage/ShardConnectionBudget.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace trovix::storage {

// Keeps idle shard stores open up to `limit`; `open` counts idle stores, stores in use and room
// for those about to be opened. A take() that finds a store unlinks its slot and leaves the count
// alone; otherwise it counts a new one. giveBack() links the slot at the recent end of the idle
// list. Eviction works from the other end under the mutex, and its callers keep the evicted stores
// in a local that outlives the lock.
ShardConnectionBudget& ShardConnectionBudget::shared() {
    // Never destroyed: folders may still close their stores while the process exits.
    static ShardConnectionBudget* budget = new ShardConnectionBudget(connectionBudgetFor(raiseOpenFileLimit()));
    return *budget;
}

ShardConnectionBudget::ShardConnectionBudget(std::size_t maxOpen) : limit(maxOpen) {}

void ShardConnectionBudget::setMaxOpen(std::size_t maxOpen) {
    std::lock_guard lock(mutex);
    limit = maxOpen;
}

std::size_t ShardConnectionBudget::maxOpen() const {
    std::lock_guard lock(mutex);
    return limit;
}

std::size_t ShardConnectionBudget::openCount() const {
    std::lock_guard lock(mutex);
    return open;
}

std::vector<std::shared_ptr<void>> ShardConnectionBudget::evictLocked() {
    std::vector<std::shared_ptr<void>> closing;
    // Stores in use are in no list, so this can stop with `open` still above `limit`: with limit
    // 2, open 4 and one idle store, 3 stay counted.
    while (open > limit && leastRecent) {
        Slot& victim = *leastRecent;
        unlinkIdleLocked(victim);
        // The move leaves the victim's store null, which its next take() reads as nothing to
        // reuse.
        closing.push_back(std::move(victim.store));
        --open;
    }
    return closing;
}

void ShardConnectionBudget::pushIdleLocked(Slot& slot) {
    slot.newer = nullptr;
    slot.older = mostRecent;
    if (mostRecent) mostRecent->newer = &slot;
    else leastRecent = &slot;
    mostRecent = &slot;
}

// Call only for a linked slot: a null link is read as being at that end of the list, so an
// unlinked slot would clear both ends.
void ShardConnectionBudget::unlinkIdleLocked(Slot& slot) {
    (slot.newer ? slot.newer->older : mostRecent) = slot.older;
    (slot.older ? slot.older->newer : leastRecent) = slot.newer;
    slot.newer = slot.older = nullptr;
}

ShardConnectionBudget::Slot::Slot(ShardConnectionBudget& budget) : budget(budget) {}

ShardConnectionBudget::Slot::~Slot() {
    std::shared_ptr<void> closing;
    std::lock_guard lock(budget.mutex);
    if (store) {
        budget.unlinkIdleLocked(*this);
        closing = std::move(store);
        --budget.open;
    }
    // `closing` closes its store after the lock is released (declared first).
}

std::shared_ptr<void> ShardConnectionBudget::Slot::take() {
    std::vector<std::shared_ptr<void>> closing;
    std::unique_lock lock(budget.mutex);
    if (store) {
        budget.unlinkIdleLocked(*this);
        return std::move(store);
    }
    // Counted before evicting, so that room is made for the new store too: at limit 16 with 16
    // open, the count reaches 17 and one idle store goes.
    ++budget.open;
    closing = budget.evictLocked();
    lock.unlock();
    closing.clear();
    return nullptr;
}

void ShardConnectionBudget::Slot::giveBack(std::shared_ptr<void> returned) {
    std::vector<std::shared_ptr<void>> closing;
    {
        std::lock_guard lock(budget.mutex);
        if (returned) {
            store = std::move(returned);
            budget.pushIdleLocked(*this);
        } else {
            --budget.open;
        }
        // The slot just linked can be the victim: with limit 2 and three stores in use, the first
        // one returned is closed at once.
        closing = budget.evictLocked();
    }
}

bool ShardConnectionBudget::Slot::holdsStore() const {
    std::lock_guard lock(budget.mutex);
    return store != nullptr;
}

std::size_t raiseOpenFileLimit() {
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 1024;
    if (limits.rlim_cur < limits.rlim_max) {
        rlimit raised = limits;
        raised.rlim_cur = limits.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limits = raised;
    }
    return limits.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limits.rlim_cur);
}

std::size_t connectionBudgetFor(std::size_t openFileLimit) {
    // Dividing first keeps the unlimited value, the largest size_t, from overflowing. 1024 gives
    // 768, then 256 connections.
    const std::size_t forShards = openFileLimit / 4 * 3;
    return std::clamp<std::size_t>(forShards / ShardConnectionBudget::descriptorsPerConnection, 16,
                                   ShardConnectionBudget::mostConnections);
}

} // namespace trovix::storage
