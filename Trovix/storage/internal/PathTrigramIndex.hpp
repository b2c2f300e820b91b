#pragma once
// A substring index over the lowercased paths of the item catalogue, so that
// "which paths contain this text" reads the entries holding the needle's
// rarest three-byte piece instead of every path.
//
// Entries are the caller's records (anything whose `lowercasedUrl()` gives its text);
// the index keeps a pointer to each, which must stay valid until remove().
// Each entry gets a slot; every distinct three-byte piece (trigram, on the
// UTF-8 bytes) of its text lists the slot. A trigram held by a large share of
// all paths (the root folder's name, "pdf") is marked common and keeps no
// list: it would never be the rarest one. A removed slot is freed at once and
// its list entries are left behind until the next rebuild; a candidate is
// always checked by the same byte-wise find as a scan would do, so stale or
// reused slots never add a false match, and any path containing the needle
// holds each of its trigrams, so none is missed. The result is exactly the
// set of entries whose text contains the needle.
//
// Not thread-safe: the owner guards it with its own lock.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trovix::storage::internal {

template <typename Entry> class PathTrigramIndex {
public:
    using Slot = std::uint32_t;

    /// Lists `entry`'s trigrams under a new slot, which it returns.
    Slot add(const Entry& entry) {
        Slot slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
            slots[slot] = &entry;
        } else {
            slot = static_cast<Slot>(slots.size());
            slots.push_back(&entry);
        }
        ++liveEntries;
        listTrigrams(slot);
        return slot;
    }

    /// Frees `slot`; the entry it named is no longer read.
    void remove(Slot slot) {
        slots[slot] = nullptr;
        freeSlots.push_back(slot);
        --liveEntries;
        // Rebuilt once as many entries left as are held: the stale list
        // entries never outnumber the live ones by much.
        if (++removedSinceRebuild > std::max<std::size_t>(liveEntries, minimumRebuildRemovals)) rebuild();
    }

    /// Calls visit(entry) once for each entry whose text contains `needle`
    /// (byte-wise; "" is in every text), in no particular order.
    template <typename Visit> void forEachContaining(std::string_view needle, Visit visit) const {
        const std::vector<Slot>* rarest = nullptr;
        for (std::size_t at = 0; at + 3 <= needle.size(); ++at) {
            const std::uint32_t key = trigram(needle, at);
            if (common.contains(key)) continue;
            const auto list = postings.find(key);
            if (list == postings.end()) return; // no path holds this piece of the needle
            if (!rarest || list->second.size() < rarest->size()) rarest = &list->second;
        }
        if (!rarest) { // a short needle, or only common pieces: every path is a candidate
            for (const Entry* entry : slots)
                if (entry && entry->lowercasedUrl().find(needle) != std::string_view::npos) visit(*entry);
            return;
        }
        std::vector<Slot> found;
        for (const Slot slot : *rarest)
            if (const Entry* entry = slots[slot];
                entry && entry->lowercasedUrl().find(needle) != std::string_view::npos)
                found.push_back(slot);
        // A reused slot may be listed twice under the same trigram.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const Slot slot : found) visit(*slots[slot]);
    }

private:
    static constexpr std::size_t minimumRebuildRemovals = 64;
    static constexpr std::size_t minimumCommonListLength = 256;

    static std::uint32_t trigram(std::string_view text, std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 2]));
    }

    /// A list longer than this names more than a quarter of the paths.
    std::size_t commonListLength() const { return std::max(minimumCommonListLength, liveEntries / 4); }

    void listTrigrams(Slot slot) {
        const std::string_view text = slots[slot]->lowercasedUrl();
        // One buffer for every path: a folder's catalogue lists 100,000 at a start.
        std::vector<std::uint32_t>& keys = scratch;
        keys.clear();
        for (std::size_t at = 0; at + 3 <= text.size(); ++at) keys.push_back(trigram(text, at));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::uint32_t key : keys) {
            if (common.contains(key)) continue;
            auto& list = postings[key];
            list.push_back(slot);
            if (list.size() > commonListLength()) {
                common.insert(key);
                postings.erase(key);
            }
        }
    }

    void rebuild() {
        postings.clear();
        common.clear();
        removedSinceRebuild = 0;
        for (Slot slot = 0; slot < slots.size(); ++slot)
            if (slots[slot]) listTrigrams(slot);
    }

    std::vector<const Entry*> slots; // null: free
    std::vector<Slot> freeSlots;
    std::unordered_map<std::uint32_t, std::vector<Slot>> postings;
    std::unordered_set<std::uint32_t> common;
    std::vector<std::uint32_t> scratch; // listTrigrams' pieces of one path
    std::size_t liveEntries = 0;
    std::size_t removedSinceRebuild = 0;
};

} // namespace trovix::storage::internal
