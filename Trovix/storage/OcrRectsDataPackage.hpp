#pragma once
// The rectangles of one document as they are handed to the OCR balancer to be
// stored: the document, its combined hash and its recognised boxes. An absent
// set means "nothing recognised, keep what is stored"; an empty set means "the
// document has no boxes" and removes its stored rows.

#include "Trovix/storage/OcrRectDisplayResult.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

namespace trovix::storage {

struct OcrRectsDataPackage {
    PimItem pimItem;
    std::uint32_t combinedHash = 0;
    std::optional<std::unordered_set<OcrRectDisplayResult>> ocrRectDisplayResults;

    friend bool operator==(const OcrRectsDataPackage&, const OcrRectsDataPackage&) = default;
};

} // namespace trovix::storage

template <> struct std::hash<trovix::storage::OcrRectsDataPackage> {
    std::size_t operator()(const trovix::storage::OcrRectsDataPackage& p) const noexcept;
};
