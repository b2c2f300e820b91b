#pragma once
// Keeps one open store per shard for a balancer, within the process-wide
// ShardConnectionBudget, and lends it under the balancer's shard guard.
//
// (1) A shard's store is opened by the first caller that holds the shard's
//     guard and kept while it opened cleanly (Store::isOpen()). A store that
//     failed to open is handed to that one caller only and then dropped, so
//     the next operation on the shard tries to open the file again. So is a
//     store whose file is missing and that no write of that caller made: the
//     next lease looks for the file again.
// (2) A Lease holds the shard's guard from its creation to its destruction;
//     while it lives no other caller of this cache uses that shard's store.
// (3) An idle store may be closed by the budget to make room for another; the
//     next lease of its shard opens it again.
// (4) A store whose statement found the file damaged (Store::isDamaged()) is
//     closed when its lease ends, its file set aside (setAsideDamagedShard),
//     and the next lease starts a new shard. Whether the damage was found
//     then or by the open itself (Store::takeRecreated()), the
//     recreated-shard handler learns the shard once, after the guard is left.
//
// (5) checkpointOpenStores() truncates the write-ahead log of every store
//     kept open, each under its shard's guard, the shards in parallel; a
//     shard without an open store has none to truncate (SQLite's close wrote
//     it back and removed it).
// (6) closeOpenStores() closes every store kept open, each under its shard's
//     guard, the shards in parallel, so that no -wal or -shm file stays
//     beside a shard (at quit).
//
// Store needs: Store(balancerId, rootFolderUrl, storageDirectory), isOpen(),
// isDamaged(), takeRecreated(), checkpoint() and `static constexpr ShardKind kind`.
//
// Locking: `mutex` guards the slot map and the handler (never held during
// I/O); the shard guard serialises each shard's store. Any thread.

#include "Trovix/storage/ShardConnectionBudget.hpp"
#include "Trovix/storage/ShardGuard.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace trovix::storage {

template <typename Store> class ShardStoreCache {
public:
    /// Called with the number of a shard whose damaged file was replaced by a
    /// new, empty one. Runs on the thread whose lease found it, with no guard held.
    using ShardRecreated = std::function<void(std::uint32_t balancerId)>;

    ShardStoreCache(std::filesystem::path rootFolderUrl, std::filesystem::path storageDirectory,
                    ShardConnectionBudget& budget = ShardConnectionBudget::shared())
        : rootFolderUrl(std::move(rootFolderUrl)), storageDirectory(std::move(storageDirectory)), budget(budget) {}
    ShardStoreCache(const ShardStoreCache&) = delete;
    ShardStoreCache& operator=(const ShardStoreCache&) = delete;

    /// One shard's store, lent for the Lease's life under the shard's guard.
    class Lease {
    public:
        Store& store() const { return *held; }
        Store* operator->() const { return held.get(); }

        Lease(Lease&& other) noexcept
            : cache(std::exchange(other.cache, nullptr)), slot(other.slot), balancerId(other.balancerId),
              held(std::move(other.held)), hold(std::move(other.hold)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        ~Lease() {
            if (!cache) return;
            bool recreated = held->takeRecreated();
            if (held->isDamaged()) {
                held.reset(); // closes the connection before the file is moved
                slot->giveBack(nullptr);
                if (!setAsideDamagedShard(shardFilePath(cache->storageDirectory, Store::kind, balancerId)).empty())
                    recreated = true;
            } else if (held->isOpen()) {
                slot->giveBack(std::move(held));
            } else {
                held.reset();
                slot->giveBack(nullptr);
            }
            hold.reset();
            if (recreated) cache->reportRecreated(balancerId);
        }

    private:
        friend class ShardStoreCache;
        Lease(ShardStoreCache& cache, ShardConnectionBudget::Slot& slot, std::uint32_t balancerId)
            : cache(&cache), slot(&slot), balancerId(balancerId), hold(std::in_place, cache.guard, balancerId) {}

        ShardStoreCache* cache;
        ShardConnectionBudget::Slot* slot;
        std::uint32_t balancerId;
        std::shared_ptr<Store> held;
        std::optional<ShardGuard::Hold> hold;
    };

    /// Enters the shard's guard (waiting in arrival order) and lends its store,
    /// opening it when it is not open.
    Lease lease(std::uint32_t balancerId) {
        Lease lent(*this, slotOf(balancerId), balancerId);
        if (auto kept = lent.slot->take())
            lent.held = std::static_pointer_cast<Store>(std::move(kept));
        else
            lent.held = std::make_shared<Store>(balancerId, rootFolderUrl, storageDirectory);
        return lent;
    }

    /// True while a store of this shard is kept open (and idle).
    bool hasOpenStore(std::uint32_t balancerId) const {
        std::lock_guard lock(mutex);
        const auto found = slots.find(balancerId);
        return found != slots.end() && found->second->holdsStore();
    }

    /// Truncates the write-ahead log of every open store (Store::checkpoint()),
    /// the shards at once, each under its guard: a checkpoint mostly waits for
    /// the disk, and a quit waits for them. True when each one completed.
    bool checkpointOpenStores() {
        std::atomic<bool> complete{true};
        forEachShardInParallel(openShards(), [&](std::uint32_t balancerId) {
            if (!lease(balancerId).store().checkpoint()) complete.store(false, std::memory_order_relaxed);
        });
        return complete.load();
    }

    /// Runs `step(store)` (returning false on failure) on the store of every
    /// shard 0 .. count - 1 in turn, each under its shard's guard, until
    /// `stop` asks to stop; true when it ran on every shard and each step
    /// succeeded. A shard without a file gets a store that reads as empty.
    template <typename Step> bool forEachShardUntil(std::uint32_t count, const StopRequested& stop, Step&& step) {
        bool complete = true;
        for (std::uint32_t balancerId = 0; balancerId < count; ++balancerId) {
            if (stop()) return false;
            if (!step(lease(balancerId).store())) complete = false;
        }
        return complete;
    }

    /// Closes every store kept open, the shards at once, each under its guard;
    /// SQLite's close writes the log back and removes the shard's -wal and
    /// -shm files (a quit waits for those removals). A later lease opens it
    /// again.
    void closeOpenStores() {
        std::vector<std::pair<std::uint32_t, ShardConnectionBudget::Slot*>> open;
        {
            std::lock_guard lock(mutex);
            for (const auto& [balancerId, slot] : slots)
                if (slot->holdsStore()) open.emplace_back(balancerId, slot.get());
        }
        internal::runClaimed(open.size(), [&](std::size_t at) {
            const auto& [balancerId, slot] = open[at];
            const auto hold = guard.hold(balancerId);
            std::shared_ptr<void> closing = slot->take();
            slot->giveBack(nullptr);
            closing.reset();
        });
    }

    /// Sets who learns of recreated shards.
    void setShardRecreatedHandler(ShardRecreated handler) {
        std::lock_guard lock(mutex);
        recreatedHandler = std::move(handler);
    }

private:
    /// The shards whose store is kept open now.
    std::vector<std::uint32_t> openShards() const {
        std::vector<std::uint32_t> open;
        std::lock_guard lock(mutex);
        for (const auto& [balancerId, slot] : slots)
            if (slot->holdsStore()) open.push_back(balancerId);
        return open;
    }

    ShardConnectionBudget::Slot& slotOf(std::uint32_t balancerId) {
        std::lock_guard lock(mutex);
        auto& slot = slots[balancerId];
        if (!slot) slot = std::make_unique<ShardConnectionBudget::Slot>(budget);
        return *slot;
    }

    void reportRecreated(std::uint32_t balancerId) {
        ShardRecreated handler;
        {
            std::lock_guard lock(mutex);
            handler = recreatedHandler;
        }
        if (handler) handler(balancerId);
    }

    const std::filesystem::path rootFolderUrl;
    const std::filesystem::path storageDirectory;
    ShardConnectionBudget& budget;
    ShardGuard guard;
    mutable std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<ShardConnectionBudget::Slot>> slots; // guarded by mutex; never removed
    ShardRecreated recreatedHandler;                                             // guarded by mutex
};

} // namespace trovix::storage
