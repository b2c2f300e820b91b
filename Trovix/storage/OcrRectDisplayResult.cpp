/*
 * Mixes the fields that equality compares into one seed, so equal boxes hash alike and an
 * unordered_set can hold them.
 */
#include "Trovix/storage/OcrRectDisplayResult.hpp"

#include "Trovix/storage/internal/HashMix.hpp"

std::size_t std::hash<trovix::storage::OcrRectDisplayResult>::operator()(
    const trovix::storage::OcrRectDisplayResult& r) const noexcept {
    std::size_t seed = 0;
    for (double v : {r.p1a, r.p1b, r.p2a, r.p2b, r.p3a, r.p3b, r.p4a, r.p4b})
        trovix::storage::internal::hashMix(seed, std::hash<double>{}(v));
    trovix::storage::internal::hashMix(seed, std::hash<std::string>{}(r.text));
    trovix::storage::internal::hashMix(seed, std::hash<std::int64_t>{}(r.pageIndex));
    // Whether a raw text is there is mixed in before the text, so absent and empty take different
    // steps.
    trovix::storage::internal::hashMix(seed, r.rawText.has_value());
    if (r.rawText) trovix::storage::internal::hashMix(seed, std::hash<std::string>{}(*r.rawText));
    return seed;
}
