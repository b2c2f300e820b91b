#pragma once
// What a store read lately for a search's shown documents, kept for the
// next searches that show them again (a result list paged, a query refined,
// the same query asked again): each value under its document's key (hash or
// row id), for one version of the store's file. A store clears it when the version it reads
// in a read transaction differs from the one the values were read in, and at
// each of its own writes, so a kept value is always the file's.
//
// Bounded twice: per store (`bytesMost`, the oldest values going first) and
// for the process (`recentBytesMost` for every store's values together:
// a value that finds no room there is not kept), so however many folders and
// shards are searched, what is kept stays small.
//
// Used by one thread at a time, as the store it belongs to.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace trovix::storage::internal {

/// The most bytes the values of all stores take together.
inline constexpr std::size_t recentBytesMost = std::size_t{32} << 20;

namespace detail {
/// Takes `bytes` of the process's room; false (nothing taken) when they don't fit.
bool takeRecentBytes(std::size_t bytes);
void giveBackRecentBytes(std::size_t bytes);
} // namespace detail

template <typename Key, typename Value> class RecentReads {
public:
    explicit RecentReads(std::size_t bytesMost) : bytesMost(bytesMost) {}
    ~RecentReads() { clear(); }
    RecentReads(const RecentReads&) = delete;
    RecentReads& operator=(const RecentReads&) = delete;

    /// Starts a read of the file at `version`: what was kept of another
    /// version is dropped.
    void readingVersion(std::int64_t version) {
        if (keptVersion != version) clear();
        keptVersion = version;
    }
    /// The value kept for `key` in the version of the last readingVersion(); null when none is.
    const Value* find(Key key) const {
        const auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second.value;
    }
    /// Keeps `value`, read in the version of the last readingVersion(), for
    /// `key` (taking `bytes`) where there is room: the store's oldest values
    /// make room for it.
    void keep(Key key, const Value& value, std::size_t bytes) {
        if (bytes > bytesMost || values.contains(key)) return;
        while (bytesHeld + bytes > bytesMost && !order.empty()) dropOldest();
        if (!detail::takeRecentBytes(bytes)) return;
        values.emplace(key, Entry{value, bytes});
        order.push_back(key);
        bytesHeld += bytes;
    }
    /// Drops every value: the store writes its file, or opened it again.
    void clear() {
        while (!order.empty()) dropOldest();
        keptVersion = -1;
    }

private:
    struct Entry {
        Value value;
        std::size_t bytes;
    };
    void dropOldest() {
        const auto found = values.find(order.front());
        order.pop_front();
        bytesHeld -= found->second.bytes;
        detail::giveBackRecentBytes(found->second.bytes);
        values.erase(found);
    }

    std::size_t bytesMost;
    std::int64_t keptVersion = -1;
    std::unordered_map<Key, Entry> values;
    std::deque<Key> order; ///< of keeping, oldest first
    std::size_t bytesHeld = 0;
};

} // namespace trovix::storage::internal
