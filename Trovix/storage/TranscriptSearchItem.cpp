/*
 * Combines the hashes of the five fields that the defaulted equality compares, so equal items hash
 * alike. Since id is among them, two reads of one row count as different items.
 */
#include "Trovix/storage/TranscriptSearchItem.hpp"

#include "Trovix/storage/internal/HashMix.hpp"

std::size_t std::hash<trovix::storage::TranscriptSearchItem>::operator()(
    const trovix::storage::TranscriptSearchItem& item) const noexcept {
    std::size_t seed = std::hash<ula::Uuid>{}(item.id);
    trovix::storage::internal::hashMix(seed, std::hash<std::int64_t>{}(item.dbId));
    trovix::storage::internal::hashMix(seed, std::hash<std::int64_t>{}(item.pageIndex));
    trovix::storage::internal::hashMix(seed, std::hash<std::int64_t>{}(item.resultsCountPerPage));
    trovix::storage::internal::hashMix(seed, std::hash<std::string>{}(item.stringContent));
    return seed;
}
