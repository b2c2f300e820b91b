#pragma once
// OcrRect: one piece of text recognised on a page image with the
// quadrilateral that encloses it. Corners are normalised to the page image
// (0 ... 1 on each axis, origin bottom-left, y upwards): 0 bottom-left,
// 1 bottom-right, 2 top-right, 3 top-left; they need not be axis-parallel.
// `id` lives only as long as the process: the OCR store gives every rectangle
// it reads a new one, so matching across reads compares the other fields.

#include "UlaTools/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trovix {

struct OcrPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const OcrPoint&, const OcrPoint&) = default;
};

class OcrRect {
public:
    OcrRect(ula::Uuid id, std::uint32_t combinedHash, std::int64_t pageIndex, std::string ocrContent, double p0x,
            double p0y, double p1x, double p1y, double p2x, double p2y, double p3x, double p3y,
            std::optional<std::string> rawContent);

    /// Mutable: a store or view may give the rectangle a new identity.
    ula::Uuid id;

    std::uint32_t combinedHash() const { return combinedHash_; }
    std::int64_t pageIndex() const { return pageIndex_; }
    /// The recognised text after full-text folding.
    const std::string& ocrContent() const { return ocrContent_; }
    double p0x() const { return p0x_; }
    double p0y() const { return p0y_; }
    double p1x() const { return p1x_; }
    double p1y() const { return p1y_; }
    double p2x() const { return p2x_; }
    double p2y() const { return p2y_; }
    double p3x() const { return p3x_; }
    double p3y() const { return p3y_; }
    /// The text as recognised, trimmed at both ends; absent when not kept.
    const std::optional<std::string>& rawContent() const { return rawContent_; }

    OcrPoint point0() const { return {p0x_, p0y_}; }
    OcrPoint point1() const { return {p1x_, p1y_}; }
    OcrPoint point2() const { return {p2x_, p2y_}; }
    OcrPoint point3() const { return {p3x_, p3y_}; }

    /// All thirteen fields, `id` included.
    friend bool operator==(const OcrRect&, const OcrRect&) = default;

private:
    std::uint32_t combinedHash_;
    std::int64_t pageIndex_;
    std::string ocrContent_;
    double p0x_, p0y_, p1x_, p1y_, p2x_, p2y_, p3x_, p3y_;
    std::optional<std::string> rawContent_;
};

} // namespace trovix

template <> struct std::hash<trovix::OcrRect> {
    std::size_t operator()(const trovix::OcrRect& rect) const noexcept;
};
