/*
 * Constructs the record of one recognised text and hashes it over the same fields that its
 * defaulted equality compares, so equal rectangles hash alike. The fields are folded one after
 * another into a single running seed.
 */
#include "TrovixGlobal/OcrRect.hpp"

namespace trovix {

OcrRect::OcrRect(ula::Uuid id, std::uint32_t combinedHash, std::int64_t pageIndex, std::string ocrContent, double p0x,
                 double p0y, double p1x, double p1y, double p2x, double p2y, double p3x, double p3y,
                 std::optional<std::string> rawContent)
    : id(id), combinedHash_(combinedHash), pageIndex_(pageIndex), ocrContent_(std::move(ocrContent)), p0x_(p0x),
      p0y_(p0y), p1x_(p1x), p1y_(p1y), p2x_(p2x), p2y_(p2y), p3x_(p3x), p3y_(p3y),
      rawContent_(std::move(rawContent)) {}

} // namespace trovix

namespace {

// Shifted copies of the old seed go into the sum, so the order of calls matters: the same two
// values combined the other way round generally give another hash.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

std::size_t hashDouble(double d) {
    // 0.0 and -0.0 are equal, so they must hash alike.
    return std::hash<double>{}(d == 0.0 ? 0.0 : d);
}

} // namespace

std::size_t std::hash<trovix::OcrRect>::operator()(const trovix::OcrRect& r) const noexcept {
    // Equality includes id, so the hash does too: giving a rectangle a new id changes its hash.
    std::size_t seed = std::hash<ula::Uuid>{}(r.id);
    combine(seed, std::hash<std::uint32_t>{}(r.combinedHash()));
    combine(seed, std::hash<std::int64_t>{}(r.pageIndex()));
    combine(seed, std::hash<std::string>{}(r.ocrContent()));
    for (double d : {r.p0x(), r.p0y(), r.p1x(), r.p1y(), r.p2x(), r.p2y(), r.p3x(), r.p3y()}) combine(seed, hashDouble(d));
    combine(seed, r.rawContent().has_value());  // presence first, so absent and "" differ
    if (r.rawContent()) combine(seed, std::hash<std::string>{}(*r.rawContent()));
    return seed;
}
