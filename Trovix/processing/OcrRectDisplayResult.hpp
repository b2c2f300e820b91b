#pragma once
// OcrRectDisplayResult — one recognised text box of a page as the recogniser
// hands it on: corners in normalised page coordinates (0 to 1, origin at the
// lower left, y upwards), 1 bottom-left, 2 bottom-right, 3 top-right,
// 4 top-left (a = x, b = y); the folded text, the page and the trimmed text
// as recognised. Equal and hashed over all fields.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trovix::processing {

struct OcrRectDisplayResult {
    double p1a = 0, p1b = 0, p2a = 0, p2b = 0, p3a = 0, p3b = 0, p4a = 0, p4b = 0;
    std::string text;  ///< folded for the full-text index
    std::int64_t pageIndex = 0;
    std::optional<std::string> rawText;  ///< as recognised, trimmed

    friend bool operator==(const OcrRectDisplayResult&, const OcrRectDisplayResult&) = default;
};

} // namespace trovix::processing

template <> struct std::hash<trovix::processing::OcrRectDisplayResult> {
    std::size_t operator()(const trovix::processing::OcrRectDisplayResult& r) const noexcept;
};
