/*
 * Turns slider fractions into values of an offered range and decides which sections are worth
 * offering, with no widget and no state of its own. The bounds functions test each thumb against
 * the end tolerance first and convert only one that has left its end, so an empty bound means no
 * limit rather than a limit at the end of the range.
 */
#include "Trovix/ui/list/filter/FilterSectionValues.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace trovix::ui::list {

namespace {

using Seconds = std::chrono::duration<double>;

// Both ends become double before the subtraction, so a range across most of the 64-bit values
// cannot overflow.
double span(const search::ClosedRange<std::int64_t>& range) {
    return static_cast<double>(range.upperBound) - static_cast<double>(range.lowerBound);
}

double seconds(const search::ClosedRange<WallTime>& range) {
    return std::chrono::duration_cast<Seconds>(range.upperBound - range.lowerBound).count();
}

// A lower thumb at exactly 0.001 still counts as at its end; one at 0.002 writes a bound.
bool writesMin(double lower) { return lower > filterEndTolerance; }
bool writesMax(double upper) { return upper < 1 - filterEndTolerance; }

} // namespace

bool fileSizeSectionShown(const search::ClosedRange<std::int64_t>& range) { return span(range) >= 1; }
bool dateSectionShown(const search::ClosedRange<WallTime>& range) { return seconds(range) > 0; }
bool pageCountSectionShown(const search::ClosedRange<std::int64_t>& range) { return span(range) >= 1; }
bool matchCountSectionShown(const search::ClosedRange<std::int64_t>& range) { return span(range) >= 1; }

bool folderSectionShown(const std::map<std::string, std::int64_t>& rootFolderCounts) {
    return rootFolderCounts.size() >= 2;
}

// In 10...20 a fraction of 0.37 gives an offset of 3.7, cut to 3, so the value is 13. The offset
// is cut, not the sum, so a negative lower end also rounds toward the lower end.
std::int64_t integerAt(const search::ClosedRange<std::int64_t>& range, double fraction) {
    return range.lowerBound + static_cast<std::int64_t>(std::trunc(fraction * span(range)));
}

WallTime dateAt(const search::ClosedRange<WallTime>& range, double fraction) {
    return range.lowerBound +
           std::chrono::duration_cast<WallTime::duration>(Seconds(fraction * seconds(range)));
}

FilterBounds<std::int64_t> integerBounds(const search::ClosedRange<std::int64_t>& range, double lower, double upper) {
    FilterBounds<std::int64_t> bounds;
    if (writesMin(lower)) bounds.min = integerAt(range, lower);
    if (writesMax(upper)) bounds.max = integerAt(range, upper);
    return bounds;
}

FilterBounds<WallTime> dateBounds(const search::ClosedRange<WallTime>& range, double lower, double upper) {
    FilterBounds<WallTime> bounds;
    if (writesMin(lower)) bounds.min = dateAt(range, lower);
    if (writesMax(upper)) bounds.max = dateAt(range, upper);
    return bounds;
}

// In 1...9 the middle gives 5, but the left end gives 0, not 1.
std::int64_t minimumMatchCount(const search::ClosedRange<std::int64_t>& range, double fraction) {
    return writesMin(fraction) ? integerAt(range, fraction) : 0;
}

std::vector<std::pair<std::string, std::int64_t>> folderRows(const std::map<std::string, std::int64_t>& counts) {
    std::vector<std::pair<std::string, std::int64_t>> rows(counts.begin(), counts.end());
    // The map hands over its rows in path order and the stable sort keeps that order among equal
    // counts: a 2, b 5, c 2 becomes b, a, c.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return rows;
}

ula::viewmodels::Color tagColor(const std::string& name) {
    static const std::map<std::string, ula::viewmodels::Color> colors = {
        {"Red", ula::viewmodels::systemColors::red},
        {"Orange", ula::viewmodels::Color::rgb(0xFF, 0x95, 0x00)},
        {"Yellow", ula::viewmodels::systemColors::yellow},
        {"Green", ula::viewmodels::Color::rgb(0x34, 0xC7, 0x59)},
        {"Blue", ula::viewmodels::Color::rgb(0x00, 0x7A, 0xFF)},
        {"Purple", ula::viewmodels::Color::rgb(0xAF, 0x52, 0xDE)},
        {"Gray", ula::viewmodels::Color::rgb(0x8E, 0x8E, 0x93)},
    };
    const auto found = colors.find(name);
    // The fallback needs "Gray" to stay in the table, since at() throws for a missing key.
    return found == colors.end() ? colors.at("Gray") : found->second;
}

} // namespace trovix::ui::list
