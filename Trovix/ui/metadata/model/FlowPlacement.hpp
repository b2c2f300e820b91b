#pragma once
// The placement of the keyword chips: items in order, like words in a
// paragraph, a new line when the next item would pass the width. A pure
// function of the items' sizes and the width, so FlowLayout (the QLayout of
// the chips) only measures and moves its widgets. Any thread.

#include <QPoint>
#include <QSize>

#include <optional>
#include <vector>

namespace trovix::ui::metadata {

struct FlowRow {
    std::vector<int> items; ///< positions in the item list, in order
    int width = 0;          ///< the items' widths plus the spacing between them
    int height = 0;         ///< the tallest item's height
    friend bool operator==(const FlowRow&, const FlowRow&) = default;
};

/// The lines of `sizes` within `maxWidth` (none: one line). The first item of
/// a line always stays on it, even when it alone is wider; a line may fill
/// the width exactly. Always at least one line.
std::vector<FlowRow> flowRows(const std::vector<QSize>& sizes, int spacing, std::optional<int> maxWidth);
/// The size the items need: the given width (else the widest line) and the
/// lines' heights with the spacing between them.
QSize flowSize(const std::vector<QSize>& sizes, int spacing, std::optional<int> width);
/// The top-left corner of each item, for lines starting at `origin` within `width`.
std::vector<QPoint> flowPositions(const std::vector<QSize>& sizes, int spacing, QPoint origin, int width);

} // namespace trovix::ui::metadata
