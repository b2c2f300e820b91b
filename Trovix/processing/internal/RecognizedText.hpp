#pragma once
// Text lines with their word boxes, as our recognition service hands them on,
// private to processing. The same records come from tesseract, from the text
// layer of a PDF page and from the layout of text we draw ourselves.
// Coordinates are the page's normalised ones (0 to 1, origin at the lower
// left corner, y upwards), which is what the stored word rectangles use.

#include <string>
#include <vector>

namespace trovix::processing::internal {

/// An axis-parallel box in normalised coordinates, y upwards.
struct NormalizedBox {
    double left = 0, bottom = 0, right = 0, top = 0;
};

struct RecognizedWord {
    std::string text; ///< UTF-8 as recognised
    NormalizedBox box;
};

struct RecognizedLine {
    std::string text; ///< UTF-8 as recognised, without the line break
    NormalizedBox box;
    std::vector<RecognizedWord> words;
};

} // namespace trovix::processing::internal
