#pragma once
// What one item shard contributes when a folder's item balancer loads: the
// live rows of the shard, keyed by combined hash, and the set of those hashes.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <set>
#include <unordered_map>

namespace trovix::storage {

struct AllDbDataResultPackage {
    std::unordered_map<std::uint32_t, PimItem> pimItemsHashesDict;  // combined hash → item
    std::set<std::uint32_t> combinedUrlHashesDict;                  // the combined hashes
};

} // namespace trovix::storage
