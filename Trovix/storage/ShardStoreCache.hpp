#pragma once
// Keeps one open store per shard for a balancer and lends it under the
// balancer's shard guard.
//
// (1) A shard's store is opened by the first caller that holds the shard's
//     guard, and kept while it opened cleanly. A store whose database failed
//     to open is handed to that one caller only and then dropped, so the next
//     operation on the shard tries to open the file again.
// (2) A Lease holds the shard's guard from its creation to its destruction;
//     while it lives no other caller of this cache uses that shard's store.
// (3) Stores are never removed while the cache lives, so the reference a
//     Lease gives stays valid for the Lease's life.
//
// Locking: `mutex` guards `stores` (the map only, never held during I/O); the
// shard guard serialises each shard's store. Any thread.

#include "Trovix/storage/ShardGuard.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace trovix::storage {

template <typename Store> class ShardStoreCache {
public:
    ShardStoreCache(std::filesystem::path rootFolderUrl, std::filesystem::path storageDirectory)
        : rootFolderUrl(std::move(rootFolderUrl)), storageDirectory(std::move(storageDirectory)) {}
    ShardStoreCache(const ShardStoreCache&) = delete;
    ShardStoreCache& operator=(const ShardStoreCache&) = delete;

    /// One shard's store, lent for the Lease's life under the shard's guard.
    class Lease {
    public:
        Store& store() const { return cached ? *cached : *uncached; }
        Store* operator->() const { return &store(); }

    private:
        friend class ShardStoreCache;
        explicit Lease(ShardGuard::Hold hold) : hold(std::move(hold)) {}
        ShardGuard::Hold hold; // declared first: released last
        Store* cached = nullptr;
        std::unique_ptr<Store> uncached;
    };

    /// Enters the shard's guard (waiting in arrival order) and lends its store,
    /// opening it when it is not open yet.
    Lease lease(std::uint32_t balancerId) {
        Lease lent(guard.hold(balancerId));
        {
            std::lock_guard lock(mutex);
            if (auto found = stores.find(balancerId); found != stores.end()) {
                lent.cached = found->second.get();
                return lent;
            }
        }
        auto opened = std::make_unique<Store>(balancerId, rootFolderUrl, storageDirectory);
        if (!opened->isOpen()) {
            lent.uncached = std::move(opened);
            return lent;
        }
        std::lock_guard lock(mutex);
        lent.cached = opened.get();
        stores.emplace(balancerId, std::move(opened));
        return lent;
    }

    /// True while a store of this shard is kept open.
    bool hasOpenStore(std::uint32_t balancerId) const {
        std::lock_guard lock(mutex);
        return stores.count(balancerId) != 0;
    }

    ShardGuard& shardGuard() { return guard; }

private:
    const std::filesystem::path rootFolderUrl;
    const std::filesystem::path storageDirectory;
    ShardGuard guard;
    mutable std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<Store>> stores; // guarded by mutex
};

} // namespace trovix::storage
