#include "Trovix/indexing/RepairClaims.hpp"

namespace trovix::indexing {

std::vector<PimItem> RepairClaims::claim(const std::vector<PimItem>& items) {
    std::vector<PimItem> claimed;
    std::lock_guard lock(mutex);
    for (const PimItem& item : items)
        if (held.insert(item.combinedHash()).second) claimed.push_back(item);
    return claimed;
}

void RepairClaims::release(std::uint32_t combinedHash) {
    std::lock_guard lock(mutex);
    held.erase(combinedHash);
}

} // namespace trovix::indexing
