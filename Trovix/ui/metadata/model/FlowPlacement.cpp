/*
 * Breaks the items into lines in one function, from which both the size and the corners are
 * computed, so the two agree for the same sizes, spacing and width.
 */
#include "Trovix/ui/metadata/model/FlowPlacement.hpp"

#include <algorithm>

namespace trovix::ui::metadata {

std::vector<FlowRow> flowRows(const std::vector<QSize>& sizes, int spacing, std::optional<int> maxWidth) {
    std::vector<FlowRow> rows(1);
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        const QSize size = sizes[static_cast<std::size_t>(i)];
        // With widths 40, 40, 40, spacing 5 and maximum 85, the second item brings the line to
        // exactly 85 and stays; the third would make 130 and starts a new line.
        if (!rows.back().items.empty() && maxWidth && rows.back().width + size.width() + spacing > *maxWidth)
            rows.emplace_back();
        auto& row = rows.back();
        row.items.push_back(i);
        row.width += size.width() + (row.items.size() > 1 ? spacing : 0);
        row.height = std::max(row.height, size.height());
    }
    return rows;
}

QSize flowSize(const std::vector<QSize>& sizes, int spacing, std::optional<int> width) {
    const auto rows = flowRows(sizes, spacing, width);
    int height = 0, widest = 0;
    for (const auto& row : rows) {
        height += row.height;
        widest = std::max(widest, row.width);
    }
    // There is at least one line even without items, so the unsigned subtraction can't wrap.
    height += spacing * static_cast<int>(rows.size() - 1);
    return {width.value_or(widest), height};
}

std::vector<QPoint> flowPositions(const std::vector<QSize>& sizes, int spacing, QPoint origin, int width) {
    std::vector<QPoint> positions(sizes.size());
    int y = origin.y();
    for (const auto& row : flowRows(sizes, spacing, width)) {
        int x = origin.x();
        for (const int item : row.items) {
            // Stored under the item's own index, so the corners match the order of sizes.
            positions[static_cast<std::size_t>(item)] = {x, y};
            x += sizes[static_cast<std::size_t>(item)].width() + spacing;
        }
        y += row.height + spacing;
    }
    return positions;
}

} // namespace trovix::ui::metadata
