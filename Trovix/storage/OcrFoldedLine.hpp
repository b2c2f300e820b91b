#pragma once
// One stored OCR row as what a text search within its document compares: the
// page and the folded text, without the raw text and the corners (which the
// search never reads, so the store doesn't fetch them either).

#include <cstdint>
#include <string>

namespace trovix::storage {

struct OcrFoldedLine {
    std::int64_t pageIndex = 0;
    std::string text; ///< the folded text

    friend bool operator==(const OcrFoldedLine&, const OcrFoldedLine&) = default;
};

} // namespace trovix::storage
