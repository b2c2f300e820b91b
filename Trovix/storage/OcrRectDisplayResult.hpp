#pragma once
// One recognised text box as it is handed to the OCR rectangle store: corners
// in normalised page coordinates (0 to 1, origin at the lower left, y upwards),
// corner 1 bottom-left, 2 bottom-right, 3 top-right, 4 top-left (a = x, b = y);
// the folded text, the page and the text as recognised. Equal and hashed over
// all fields.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trovix::storage {

struct OcrRectDisplayResult {
    double p1a = 0, p1b = 0, p2a = 0, p2b = 0, p3a = 0, p3b = 0, p4a = 0, p4b = 0;
    std::string text; ///< folded for the full-text index
    std::int64_t pageIndex = 0;
    std::optional<std::string> rawText; ///< as recognised

    friend bool operator==(const OcrRectDisplayResult&, const OcrRectDisplayResult&) = default;
};

} // namespace trovix::storage

template <> struct std::hash<trovix::storage::OcrRectDisplayResult> {
    std::size_t operator()(const trovix::storage::OcrRectDisplayResult& r) const noexcept;
};
