#pragma once
// The arithmetic of the filter sections, apart from their widgets: which
// sections a result set offers, the value under a slider position, and the
// criterion a slider writes when it is released.
//
// A slider position is a fraction of the offered range (0 = lower end,
// 1 = upper end); the value at fraction x is L + x * span, cut toward zero
// for sizes, pages and match counts. A thumb left within 0.001 of its end
// writes no bound on that side, so a slider released at both ends clears
// its criterion.

#include "Trovix/search/SearchFilterMetadata.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "UlaViewModels/Color.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovix::ui::list {

template <typename T> struct FilterBounds {
    std::optional<T> min;
    std::optional<T> max;
    friend bool operator==(const FilterBounds&, const FilterBounds&) = default;
};

/// A thumb closer to its end than this writes no bound.
inline constexpr double filterEndTolerance = 0.001;

bool fileSizeSectionShown(const search::ClosedRange<std::int64_t>& range); ///< span >= 1 byte
bool dateSectionShown(const search::ClosedRange<WallTime>& range);         ///< span > 0 s
bool pageCountSectionShown(const search::ClosedRange<std::int64_t>& range); ///< span >= 1
bool matchCountSectionShown(const search::ClosedRange<std::int64_t>& range); ///< span >= 1
/// Results from at least two searchable folders.
bool folderSectionShown(const std::map<std::string, std::int64_t>& rootFolderCounts);

/// L + trunc(x * span).
std::int64_t integerAt(const search::ClosedRange<std::int64_t>& range, double fraction);
/// L + x * span seconds.
WallTime dateAt(const search::ClosedRange<WallTime>& range, double fraction);

FilterBounds<std::int64_t> integerBounds(const search::ClosedRange<std::int64_t>& range, double lower, double upper);
FilterBounds<WallTime> dateBounds(const search::ClosedRange<WallTime>& range, double lower, double upper);
/// The minimum the match-count slider writes: 0 (no minimum) at its left end.
std::int64_t minimumMatchCount(const search::ClosedRange<std::int64_t>& range, double fraction);

/// The folder rows: (path, results) by results, most first; equal counts by path.
std::vector<std::pair<std::string, std::int64_t>> folderRows(const std::map<std::string, std::int64_t>& counts);

/// The colour of a file tag by its exact name ("Red", "Orange", "Yellow",
/// "Green", "Blue", "Purple", "Gray"); any other name is gray.
ula::viewmodels::Color tagColor(const std::string& name);

} // namespace trovix::ui::list
