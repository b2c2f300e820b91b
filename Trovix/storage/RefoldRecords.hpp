#pragma once
// Records exchanged between the stores that keep folded text (full text, OCR
// words) and the upkeep passes that rewrite it: the stores read candidates,
// the passes compute new texts off the stores' guards, and the stores write a
// new text only where the stored one is still the one that was read.

#include <cstdint>
#include <string>

namespace trovix::storage {

/// One stored text that may need refolding.
struct RefoldCandidate {
    std::int64_t rowId = 0; ///< row id of the full-text row or OCR row
    std::string content;    ///< the text as stored

    friend bool operator==(const RefoldCandidate&, const RefoldCandidate&) = default;
};

/// One rewrite of a stored text. Written only where the stored text still
/// equals previousContent.
struct RefoldedRow {
    std::int64_t rowId = 0;
    std::string previousContent; ///< the text as it was read
    std::string content;         ///< the new text

    friend bool operator==(const RefoldedRow&, const RefoldedRow&) = default;
};

/// One full-text row whose PDF text-layer tail may need repair.
struct TextLayerTailCandidate {
    std::int64_t rowId = 0;
    std::string content;
    std::string urlPath;
    std::string fileName; ///< "" when the stored value is null

    friend bool operator==(const TextLayerTailCandidate&, const TextLayerTailCandidate&) = default;
};

} // namespace trovix::storage

#include <vector>

namespace trovix::storage {

/// One row per candidate whose content, folded by FtsTools::normalize with the
/// length rule off, is not empty and differs from the stored text; candidate
/// order. Pure, never fails.
std::vector<RefoldedRow> refoldedRows(const std::vector<RefoldCandidate>& candidates);

} // namespace trovix::storage
