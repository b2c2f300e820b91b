/*
 * Hashes a document's package by mixing the item, the combined hash and the boxes, in step with
 * its equality.
 */
#include "Trovix/storage/OcrRectsDataPackage.hpp"

#include "Trovix/storage/internal/HashMix.hpp"

std::size_t std::hash<trovix::storage::OcrRectsDataPackage>::operator()(
    const trovix::storage::OcrRectsDataPackage& p) const noexcept {
    std::size_t seed = std::hash<trovix::PimItem>{}(p.pimItem);
    trovix::storage::internal::hashMix(seed, p.combinedHash);
    // An absent set and an empty one mean different things, so presence is mixed in by itself.
    trovix::storage::internal::hashMix(seed, p.ocrRectDisplayResults.has_value());
    if (p.ocrRectDisplayResults) {
        std::size_t elements = 0; // order-independent, as set equality is
        for (const auto& r : *p.ocrRectDisplayResults)
            elements += std::hash<trovix::storage::OcrRectDisplayResult>{}(r);
        trovix::storage::internal::hashMix(seed, elements);
    }
    return seed;
}
