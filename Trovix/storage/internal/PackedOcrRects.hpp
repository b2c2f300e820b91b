#pragma once
// The packed form of one document's rectangles in the OCR store: all of them
// in one value instead of one row each. A row of its own cost a rectangle
// about 170 bytes (row id, document, page, eight corners, two texts, an index
// entry), as much as the document's text again; packed and deflated, the
// rectangles of a document take a fraction of that.
//
//   value     'z' + deflate (FtsCompression.hpp) of the records, or 'p' + the
//             records when deflate does not shorten them
//   records   a version byte (1), then per rectangle in the order written:
//             varint page index, a byte of flags, the corners (IEEE doubles,
//             little end first: four for a box whose sides follow the page's
//             axes, x0 y0 x1 y1, else all eight p0x … p3y), varint length and
//             bytes of the folded text, and for an explicit raw text its
//             varint length and bytes
//   flags     bit 0: four corners; bits 1–2: the raw text: 0 none, 1 the
//             folded text trimmed of white space and line ends, 2 explicit
//
// Reading gives every rectangle back exactly as written: the same doubles and
// texts in the same order.

#include "Trovix/storage/OcrFoldedLine.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::storage::internal {

/// One rectangle as the store keeps it.
struct PackedOcrRect {
    std::int64_t pageIndex = 0;
    std::array<double, 8> corners{}; ///< p0x p0y p1x p1y p2x p2y p3x p3y
    std::string text;                ///< folded
    /// Absent: none was recognised; `rawIsTrimmedText`: it is `text` trimmed.
    std::optional<std::string> rawText;
    bool rawIsTrimmedText = false;
};

/// `text` without white space and line ends at either end (what a raw text
/// is trimmed of; the SQL of the store's refold names the same characters).
std::string trimmedOcrText(std::string_view text);

/// The stored value of `rects`.
std::string packOcrRects(const std::vector<PackedOcrRect>& rects);
/// The rectangles of a stored value, with rawText filled in where it is the
/// trimmed text; nullopt when the value is no packed form.
std::optional<std::vector<PackedOcrRect>> unpackOcrRects(std::string_view value);
/// The page and folded text of each rectangle of a stored value, appended to
/// `lines` in the order written; the corners and raw texts are stepped over,
/// not read. False, with `lines` as it was, where unpackOcrRects() gives
/// nullopt.
bool unpackOcrFoldedLines(std::string_view value, std::vector<OcrFoldedLine>& lines);

} // namespace trovix::storage::internal
