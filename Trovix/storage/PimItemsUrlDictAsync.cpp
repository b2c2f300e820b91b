#include "Trovix/storage/PimItemsUrlDictAsync.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/storage/CombinedHashSet.hpp"
#include "Trovix/storage/internal/PathTrigramIndex.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <mutex>
#include <unordered_map>

namespace trovix::storage {

namespace {

// The maps are keyed by a view of the urlString of the item they hold, not
// by a copy of it: a folder's catalogue holds 100,000 paths several times.
// A key is set again with every item stored under it (putByUrl), so that it
// never outlives the text it views.
using UrlMap = std::unordered_map<std::string_view, PimItem>;

/// An item of a shard map with its urlString lowercased once, when it is
/// stored, and its slot in the substring index.
struct ShardEntry {
    PimItem item;
    std::string lowercasedCopy; // empty when lowercasing leaves the urlString as it is
    std::uint32_t pathSlot = 0;

    std::string_view lowercasedUrl() const {
        return lowercasedCopy.empty() ? std::string_view(item.urlString()) : std::string_view(lowercasedCopy);
    }
};
using ShardMap = std::unordered_map<std::string_view, ShardEntry>;

const std::string& urlOf(const PimItem& item) {
    return item.urlString();
}
const std::string& urlOf(const ShardEntry& entry) {
    return entry.item.urlString();
}

/// Stores `value` under its urlString, replacing what was there. The key
/// views the text the stored item shares with its copies; a replaced entry
/// keeps its place in memory (the shard maps' entries are pointed to).
template <typename Map> typename Map::mapped_type& putByUrl(Map& map, typename Map::mapped_type value) {
    const std::string_view url = urlOf(value);
    const auto found = map.find(url);
    if (found == map.end()) return map.emplace(url, std::move(value)).first->second;
    auto node = map.extract(found);
    node.mapped() = std::move(value);
    node.key() = urlOf(node.mapped());
    return map.insert(std::move(node)).position->second;
}

} // namespace

struct PimItemsUrlDictAsync::Impl : std::enable_shared_from_this<Impl> {
    mutable std::mutex mutex;
    std::map<std::uint32_t, ShardMap> balancedPimItemsUrlDict;            // guarded by mutex
    UrlMap allItemsByUrl;                                                 // guarded by mutex
    std::map<PimItemProcessingStates, std::int64_t> stateCounts;          // guarded by mutex; allItemsByUrl per state
    std::shared_ptr<const CombinedHashSet> combinedHashesCache;           // guarded by mutex; read outside it
    internal::PathTrigramIndex<ShardEntry> pathIndex;                     // guarded by mutex; the shard maps' entries
    std::unordered_multimap<std::uint32_t, const ShardEntry*> entriesByHash; // guarded by mutex; likewise
    UrlMap insertBuffer;                                                  // guarded by mutex
    std::optional<platform::Scheduler::TimerId> flushTimer;               // guarded by mutex
    platform::Scheduler* scheduler = nullptr;                             // guarded by mutex; owner of flushTimer
    bool stopped = false;                                                 // guarded by mutex
    bool holdsFolder = false;                                             // guarded by mutex; invariant 4
    bool holdsFolderAtFlush = false;                                      // guarded by mutex; likewise

    void scheduleFlushLocked() {
        if (stopped) return;
        scheduler = &platform::Scheduler::shared();
        std::weak_ptr<Impl> weakSelf = weak_from_this();
        flushTimer = scheduler->after(platform::seconds(flushIntervalSeconds), [weakSelf] {
            if (auto self = weakSelf.lock()) self->flushInsertBuffer();
        });
    }

    void flushInsertBuffer() {
        std::lock_guard lock(mutex);
        flushTimer.reset();
        if (!insertBuffer.empty()) {
            mergeLocked(insertBuffer);
            insertBuffer.clear();
        }
        if (holdsFolderAtFlush) holdsFolder = true;
        scheduleFlushLocked();
    }

    void forgetHashLocked(const ShardEntry& entry) {
        auto [first, last] = entriesByHash.equal_range(entry.item.combinedHash());
        for (; first != last; ++first)
            if (first->second == &entry) {
                entriesByHash.erase(first);
                return;
            }
    }

    /// The shard maps' entry of `combinedHash`, or null.
    const ShardEntry* entryLocked(std::uint32_t combinedHash) const {
        const auto found = entriesByHash.find(combinedHash);
        return found == entriesByHash.end() ? nullptr : found->second;
    }

    // allItemsByUrl changes only here, so that stateCounts counts what it holds.
    void uncountLocked(const PimItem& item) {
        const auto count = stateCounts.find(item.processingState());
        if (count != stateCounts.end() && --count->second == 0) stateCounts.erase(count);
    }

    void eraseFromAllItemsLocked(UrlMap::iterator at) {
        uncountLocked(at->second);
        allItemsByUrl.erase(at);
    }

    void updateAllItemsLocked(const PimItem& item) {
        if (auto it = allItemsByUrl.find(item.urlString()); it != allItemsByUrl.end()) uncountLocked(it->second);
        ++stateCounts[item.processingState()];
        putByUrl(allItemsByUrl, item);
    }

    static const PimItem& itemOf(const PimItem& item) { return item; }
    static const PimItem& itemOf(const UrlMap::value_type& buffered) { return buffered.second; }

    /// Merges a set of items, or the insert buffer as it stands (one item a
    /// path already, so the flush copies each item once, into its shard map).
    template <typename Items> void mergeLocked(const Items& items) {
        combinedHashesCache.reset();
        // Of the items of one path the last one counts.
        std::map<std::uint32_t, std::unordered_map<std::string_view, const PimItem*>> byShard;
        for (const auto& element : items) {
            const PimItem& item = itemOf(element);
            updateAllItemsLocked(item);
            byShard[balancerIdForHash(item.combinedHash())].insert_or_assign(item.urlString(), &item);
        }
        for (auto& [shard, urls] : byShard) {
            auto& target = balancedPimItemsUrlDict[shard];
            for (const auto& [url, item] : urls) {
                if (auto stored = target.find(url); stored != target.end()) {
                    // Same path: its lowercased form and slot stay.
                    forgetHashLocked(stored->second);
                    ShardEntry replaced = std::move(stored->second);
                    replaced.item = *item;
                    auto& entry = putByUrl(target, std::move(replaced));
                    entriesByHash.emplace(entry.item.combinedHash(), &entry);
                    continue;
                }
                std::string lowercasedUrl = ula::lowercased(url);
                if (lowercasedUrl == url) lowercasedUrl.clear();
                auto& entry = putByUrl(target, ShardEntry{*item, std::move(lowercasedUrl)});
                entry.pathSlot = pathIndex.add(entry);
                entriesByHash.emplace(entry.item.combinedHash(), &entry);
            }
        }
    }
};

PimItemsUrlDictAsync::PimItemsUrlDictAsync() : impl(std::make_shared<Impl>()) {
    std::lock_guard lock(impl->mutex);
    impl->scheduleFlushLocked();
}

PimItemsUrlDictAsync::~PimItemsUrlDictAsync() {
    std::lock_guard lock(impl->mutex);
    impl->stopped = true; // a flush running now does not schedule another
    if (impl->flushTimer && impl->scheduler) impl->scheduler->cancel(*impl->flushTimer);
}

void PimItemsUrlDictAsync::addPimItem(const PimItem& item) {
    std::lock_guard lock(impl->mutex);
    impl->combinedHashesCache.reset();
    putByUrl(impl->insertBuffer, item);
    impl->updateAllItemsLocked(item);
}

void PimItemsUrlDictAsync::mergePimItems(const std::unordered_set<PimItem>& items) {
    std::lock_guard lock(impl->mutex);
    impl->mergeLocked(items);
}

bool PimItemsUrlDictAsync::holdFolder(const std::vector<std::string_view>& storedPaths) {
    std::lock_guard lock(impl->mutex);
    if (impl->holdsFolderAtFlush) return true;
    for (const std::string_view path : storedPaths)
        if (!impl->allItemsByUrl.contains(path)) return false;
    // The shard maps, which the lookups by hash and path read, have the
    // buffered items at the next flush: the items are not merged now, which
    // would show a version that a later one replaces in the buffer until then.
    impl->holdsFolderAtFlush = true;
    return true;
}

bool PimItemsUrlDictAsync::holdsFolder() const {
    std::lock_guard lock(impl->mutex);
    return impl->holdsFolder;
}

std::optional<PimItem> PimItemsUrlDictAsync::pimItem(const std::string& urlString) const {
    std::lock_guard lock(impl->mutex);
    auto it = impl->allItemsByUrl.find(urlString);
    if (it == impl->allItemsByUrl.end()) return std::nullopt;
    return it->second;
}

std::optional<PimItem> PimItemsUrlDictAsync::pimItem(std::uint32_t combinedHash) const {
    std::lock_guard lock(impl->mutex);
    if (const ShardEntry* entry = impl->entryLocked(combinedHash)) return entry->item;
    return std::nullopt;
}

std::unordered_set<PimItem> PimItemsUrlDictAsync::pimItems(std::uint32_t balancerId,
                                                           PimItemProcessingStates processingState) const {
    std::lock_guard lock(impl->mutex);
    std::unordered_set<PimItem> result;
    auto shard = impl->balancedPimItemsUrlDict.find(balancerId);
    if (shard == impl->balancedPimItemsUrlDict.end()) return result;
    for (const auto& [url, entry] : shard->second)
        if (entry.item.processingState() == processingState) result.insert(entry.item);
    return result;
}

bool PimItemsUrlDictAsync::containsPimItem(const std::set<PimItemProcessingStates>& processingStates) const {
    std::lock_guard lock(impl->mutex);
    if (processingStates.empty()) return false;
    for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict)
        for (const auto& [url, entry] : urls)
            if (processingStates.contains(entry.item.processingState())) return true;
    return false;
}

std::map<PimItemProcessingStates, std::int64_t> PimItemsUrlDictAsync::processingStateCounts() const {
    std::lock_guard lock(impl->mutex);
    return impl->stateCounts;
}

std::vector<PimItem> PimItemsUrlDictAsync::pimItemsInFolder(std::string_view folderPath) const {
    std::lock_guard lock(impl->mutex);
    std::vector<PimItem> found;
    for (const auto& [url, item] : impl->allItemsByUrl)
        if (ula::isDirectChildPath(url, folderPath)) found.push_back(item);
    return found;
}

std::unordered_map<std::uint32_t, PimItem>
PimItemsUrlDictAsync::pimItems(const std::unordered_set<std::uint32_t>& combinedHashes) const {
    std::lock_guard lock(impl->mutex);
    std::unordered_map<std::uint32_t, PimItem> found;
    found.reserve(combinedHashes.size());
    for (const std::uint32_t hash : combinedHashes)
        if (const ShardEntry* entry = impl->entryLocked(hash)) found.try_emplace(hash, entry->item);
    return found;
}

std::vector<PimItem> PimItemsUrlDictAsync::pimItemsWithUrlPrefix(const std::string& prefix) const {
    std::lock_guard lock(impl->mutex);
    std::unordered_map<std::string, PimItem> unique; // "<combined hash> <urlString>" → item
    auto consider = [&](const PimItem& item) {
        if (item.urlString().starts_with(prefix))
            unique.try_emplace(std::to_string(item.combinedHash()) + " " + item.urlString(), item);
    };
    for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict)
        for (const auto& [url, entry] : urls) consider(entry.item);
    for (const auto& [url, item] : impl->insertBuffer) consider(item);
    std::vector<PimItem> result;
    result.reserve(unique.size());
    for (auto& [key, item] : unique) result.push_back(std::move(item));
    return result;
}

std::vector<PimItem> PimItemsUrlDictAsync::pimItemsWithUrlContaining(const std::string& text) const {
    const std::string needle = ula::lowercased(text);
    std::lock_guard lock(impl->mutex);
    std::vector<PimItem> result;
    impl->pathIndex.forEachContaining(needle, [&](const ShardEntry& entry) { result.push_back(entry.item); });
    return result;
}

std::vector<PimItem> PimItemsUrlDictAsync::outdatedPimItems(const PimItem& item) const {
    std::lock_guard lock(impl->mutex);
    std::map<std::uint32_t, PimItem> candidates;
    auto consider = [&](const PimItem& stored) {
        if (stored.combinedHash() != item.combinedHash()) candidates.insert_or_assign(stored.combinedHash(), stored);
    };
    for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict)
        if (auto it = urls.find(item.urlString()); it != urls.end()) consider(it->second.item);
    for (const UrlMap* map : {&impl->insertBuffer, &impl->allItemsByUrl})
        if (auto it = map->find(item.urlString()); it != map->end()) consider(it->second);
    std::vector<PimItem> result;
    for (auto& [hash, candidate] : candidates) result.push_back(std::move(candidate));
    return result;
}

std::map<std::string, PimItem> PimItemsUrlDictAsync::outdatedPimItemsByUrl(const std::vector<PimItem>& items) const {
    std::map<std::string, PimItem> result;
    for (const auto& item : items) {
        auto outdated = outdatedPimItems(item);
        if (!outdated.empty()) result.insert_or_assign(item.urlString(), outdated.front());
    }
    return result;
}

void PimItemsUrlDictAsync::removePimItems(std::uint32_t balancerId, const std::vector<PimItem>& items) {
    std::lock_guard lock(impl->mutex);
    impl->combinedHashesCache.reset();
    for (const auto& item : items) {
        const auto& url = item.urlString();
        const auto hash = item.combinedHash();
        if (auto shard = impl->balancedPimItemsUrlDict.find(balancerId); shard != impl->balancedPimItemsUrlDict.end()) {
            auto it = shard->second.find(url);
            if (it != shard->second.end() && it->second.item.combinedHash() == hash) {
                impl->pathIndex.remove(it->second.pathSlot);
                impl->forgetHashLocked(it->second);
                shard->second.erase(it);
            }
        }
        if (auto it = impl->insertBuffer.find(url); it != impl->insertBuffer.end() && it->second.combinedHash() == hash)
            impl->insertBuffer.erase(it);
        if (auto it = impl->allItemsByUrl.find(url);
            it != impl->allItemsByUrl.end() && it->second.combinedHash() == hash) {
            impl->eraseFromAllItemsLocked(it);
        }
    }
}

std::shared_ptr<const CombinedHashSet> PimItemsUrlDictAsync::cachedCombinedHashesLocked() const {
    if (!impl->combinedHashesCache) {
        auto table = std::make_shared<CombinedHashSet>(impl->allItemsByUrl.size());
        for (const auto& [url, item] : impl->allItemsByUrl) table->insert(item.combinedHash());
        impl->combinedHashesCache = std::move(table);
    }
    return impl->combinedHashesCache;
}

std::unordered_set<std::uint32_t> PimItemsUrlDictAsync::allCombinedHashes() {
    std::lock_guard lock(impl->mutex);
    std::unordered_set<std::uint32_t> hashes;
    for (const auto& [url, item] : impl->allItemsByUrl) hashes.insert(item.combinedHash());
    return hashes;
}

std::shared_ptr<const CombinedHashSet> PimItemsUrlDictAsync::heldHashes() const {
    std::lock_guard lock(impl->mutex);
    return cachedCombinedHashesLocked();
}

} // namespace trovix::storage
