#pragma once
// One stored OCR row as a line of text with its page and its extent: the
// vertical middle of its bottom and top edges and the horizontal middle of its
// left and right edges (normalised page coordinates, origin lower left).

#include <cstdint>
#include <optional>
#include <string>

namespace trovix::storage {

struct OcrTextLine {
    std::int64_t pageIndex = 0;
    std::string text;                   ///< the folded text
    std::optional<std::string> rawText; ///< as recognised, when kept
    double bottomY = 0;
    double topY = 0;
    double leftX = 0;
    double rightX = 0;

    friend bool operator==(const OcrTextLine&, const OcrTextLine&) = default;
};

} // namespace trovix::storage
