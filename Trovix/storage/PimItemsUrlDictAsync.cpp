#include "Trovix/storage/PimItemsUrlDictAsync.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <tbb/task_group.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>
#include <unordered_map>

namespace trovix::storage {

namespace {

using UrlMap = std::unordered_map<std::string, PimItem>;

std::string lowercased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace

struct PimItemsUrlDictAsync::Impl : std::enable_shared_from_this<Impl> {
    mutable std::mutex mutex;
    std::map<std::uint32_t, UrlMap> balancedPimItemsUrlDict;              // guarded by mutex
    std::unordered_set<PimItem> allItems;                                 // guarded by mutex
    UrlMap allItemsByUrl;                                                 // guarded by mutex
    std::optional<std::unordered_set<std::uint32_t>> combinedHashesCache; // guarded by mutex
    UrlMap insertBuffer;                                                  // guarded by mutex
    std::optional<platform::Scheduler::TimerId> flushTimer;               // guarded by mutex
    platform::Scheduler* scheduler = nullptr;                             // guarded by mutex; owner of flushTimer
    bool stopped = false;                                                 // guarded by mutex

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
            std::unordered_set<PimItem> items;
            for (const auto& [url, item] : insertBuffer) items.insert(item);
            mergeLocked(items);
            insertBuffer.clear();
        }
        scheduleFlushLocked();
    }

    void updateAllItemsLocked(const PimItem& item) {
        if (auto it = allItemsByUrl.find(item.urlString()); it != allItemsByUrl.end()) allItems.erase(it->second);
        allItems.insert(item);
        allItemsByUrl.insert_or_assign(item.urlString(), item);
    }

    void mergeLocked(const std::unordered_set<PimItem>& items) {
        combinedHashesCache.reset();
        std::map<std::uint32_t, UrlMap> byShard;
        for (const auto& item : items) {
            updateAllItemsLocked(item);
            byShard[balancerIdForHash(item.combinedHash())].insert_or_assign(item.urlString(), item);
        }
        for (auto& [shard, urls] : byShard) {
            auto& target = balancedPimItemsUrlDict[shard];
            for (auto& [url, item] : urls) target.insert_or_assign(url, std::move(item));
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
    impl->insertBuffer.insert_or_assign(item.urlString(), item);
    impl->updateAllItemsLocked(item);
}

void PimItemsUrlDictAsync::mergePimItems(const std::unordered_set<PimItem>& items) {
    std::lock_guard lock(impl->mutex);
    impl->mergeLocked(items);
}

std::optional<PimItem> PimItemsUrlDictAsync::pimItem(const std::string& urlString) const {
    std::lock_guard lock(impl->mutex);
    auto it = impl->allItemsByUrl.find(urlString);
    if (it == impl->allItemsByUrl.end()) return std::nullopt;
    return it->second;
}

std::optional<PimItem> PimItemsUrlDictAsync::pimItem(std::uint32_t combinedHash) const {
    std::lock_guard lock(impl->mutex);
    auto shard = impl->balancedPimItemsUrlDict.find(balancerIdForHash(combinedHash));
    if (shard == impl->balancedPimItemsUrlDict.end()) return std::nullopt;
    for (const auto& [url, item] : shard->second)
        if (item.combinedHash() == combinedHash) return item;
    return std::nullopt;
}

std::unordered_set<PimItem> PimItemsUrlDictAsync::pimItems(std::uint32_t balancerId,
                                                           PimItemProcessingStates processingState) const {
    std::lock_guard lock(impl->mutex);
    std::unordered_set<PimItem> result;
    auto shard = impl->balancedPimItemsUrlDict.find(balancerId);
    if (shard == impl->balancedPimItemsUrlDict.end()) return result;
    for (const auto& [url, item] : shard->second)
        if (item.processingState() == processingState) result.insert(item);
    return result;
}

bool PimItemsUrlDictAsync::containsPimItem(const std::set<PimItemProcessingStates>& processingStates) const {
    std::lock_guard lock(impl->mutex);
    if (processingStates.empty()) return false;
    for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict)
        for (const auto& [url, item] : urls)
            if (processingStates.contains(item.processingState())) return true;
    return false;
}

std::map<PimItemProcessingStates, std::int64_t> PimItemsUrlDictAsync::processingStateCounts() const {
    std::lock_guard lock(impl->mutex);
    std::map<PimItemProcessingStates, std::int64_t> counts;
    for (const auto& item : impl->allItems) ++counts[item.processingState()];
    return counts;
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
    std::set<std::uint32_t> shards;
    for (const std::uint32_t hash : combinedHashes) shards.insert(balancerIdForHash(hash));
    std::lock_guard lock(impl->mutex);
    std::unordered_map<std::uint32_t, PimItem> found;
    for (const std::uint32_t balancerId : shards) {
        auto shard = impl->balancedPimItemsUrlDict.find(balancerId);
        if (shard == impl->balancedPimItemsUrlDict.end()) continue;
        for (const auto& [url, item] : shard->second)
            if (combinedHashes.contains(item.combinedHash())) found.try_emplace(item.combinedHash(), item);
    }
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
        for (const auto& [url, item] : urls) consider(item);
    for (const auto& [url, item] : impl->insertBuffer) consider(item);
    std::vector<PimItem> result;
    result.reserve(unique.size());
    for (auto& [key, item] : unique) result.push_back(std::move(item));
    return result;
}

std::vector<PimItem> PimItemsUrlDictAsync::pimItemsWithUrlContaining(const std::string& text) const {
    std::vector<UrlMap> shards;
    {
        std::lock_guard lock(impl->mutex);
        for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict) shards.push_back(urls);
    }
    const std::string needle = lowercased(text);
    std::mutex resultMutex;
    std::vector<PimItem> result;
    tbb::task_group group;
    for (const auto& urls : shards) {
        group.run([&urls, &needle, &resultMutex, &result] {
            std::vector<PimItem> found;
            for (const auto& [url, item] : urls)
                if (lowercased(url).find(needle) != std::string::npos) found.push_back(item);
            std::lock_guard lock(resultMutex);
            result.insert(result.end(), found.begin(), found.end());
        });
    }
    group.wait();
    return result;
}

std::vector<PimItem> PimItemsUrlDictAsync::outdatedPimItems(const PimItem& item) const {
    std::lock_guard lock(impl->mutex);
    std::map<std::uint32_t, PimItem> candidates;
    auto consider = [&](const UrlMap& map) {
        auto it = map.find(item.urlString());
        if (it != map.end() && it->second.combinedHash() != item.combinedHash())
            candidates.insert_or_assign(it->second.combinedHash(), it->second);
    };
    for (const auto& [shard, urls] : impl->balancedPimItemsUrlDict) consider(urls);
    consider(impl->insertBuffer);
    consider(impl->allItemsByUrl);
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
            if (it != shard->second.end() && it->second.combinedHash() == hash) shard->second.erase(it);
        }
        if (auto it = impl->insertBuffer.find(url); it != impl->insertBuffer.end() && it->second.combinedHash() == hash)
            impl->insertBuffer.erase(it);
        if (auto it = impl->allItemsByUrl.find(url);
            it != impl->allItemsByUrl.end() && it->second.combinedHash() == hash) {
            impl->allItems.erase(it->second);
            impl->allItemsByUrl.erase(it);
        }
    }
}

std::unordered_set<std::uint32_t> PimItemsUrlDictAsync::allCombinedHashes() {
    std::lock_guard lock(impl->mutex);
    if (!impl->combinedHashesCache) {
        std::unordered_set<std::uint32_t> hashes;
        for (const auto& item : impl->allItems) hashes.insert(item.combinedHash());
        impl->combinedHashesCache = std::move(hashes);
    }
    return *impl->combinedHashesCache;
}

} // namespace trovix::storage
