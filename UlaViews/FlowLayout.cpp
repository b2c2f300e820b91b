/*
 * Places items in wrapped lines. flowRows decides the breaks, and both flowSize and flowPositions
 * build on it, so the height the layout reports and the places it gives its items agree for the
 * same width. FlowLayout feeds them its items' size hints, measured anew at each call, and owns
 * the items until takeAt hands one out.
 */
#include "UlaViews/FlowLayout.hpp"

#include <algorithm>

namespace ula::views {

std::vector<FlowRow> flowRows(const std::vector<QSize>& sizes, int spacing, std::optional<int> maxWidth) {
    // Starting with one empty row keeps rows.back() valid and gives flowSize at least one row to
    // count.
    std::vector<FlowRow> rows(1);
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        const QSize size = sizes[static_cast<std::size_t>(i)];
        // With spacing 8 and widths 40 and 50 the line needs 98: a maximum of 98 keeps both
        // together, 97 starts a new line. The check for an empty row keeps a too wide item from
        // leaving a blank line before it.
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
    // The row count is at least 1, so the unsigned subtraction cannot wrap around.
    height += spacing * static_cast<int>(rows.size() - 1);
    return {width.value_or(widest), height};
}

std::vector<QPoint> flowPositions(const std::vector<QSize>& sizes, int spacing, QPoint origin, int width) {
    std::vector<QPoint> positions(sizes.size());
    int y = origin.y();
    for (const auto& row : flowRows(sizes, spacing, width)) {
        int x = origin.x();
        for (const int item : row.items) {
            positions[static_cast<std::size_t>(item)] = {x, y};
            x += sizes[static_cast<std::size_t>(item)].width() + spacing;
        }
        y += row.height + spacing;
    }
    return positions;
}

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // Items still in the list belong to the layout and are deleted here.
    for (auto* item : items) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items.push_back(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index past the end must not
    // be an error.
    return index >= 0 && index < count() ? items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items[static_cast<std::size_t>(index)];
    // Removed from the list without deleting: the caller now owns the item, and the destructor
    // must not meet it again.
    items.erase(items.begin() + index);
    return item;
}

std::vector<QSize> FlowLayout::itemSizes() const {
    std::vector<QSize> sizes;
    for (const auto* item : items) sizes.push_back(item->sizeHint());
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    // Without a width limit all items stand on one line, the layout's preferred shape.
    return flowSize(itemSizes(), gap, std::nullopt);
}

QSize FlowLayout::minimumSize() const {
    QSize widest;
    // Width and height grow separately: 40 x 20 and 30 x 25 give 40 x 25, room for any single item
    // on its own line.
    for (const auto& size : itemSizes()) widest = widest.expandedTo(size);
    return widest;
}

int FlowLayout::heightForWidth(int width) const {
    return flowSize(itemSizes(), gap, width).height();
}

void FlowLayout::setGeometry(const QRect& rect) {
    // The base class records the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    const auto sizes = itemSizes();
    const auto positions = flowPositions(sizes, gap, rect.topLeft(), rect.width());
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->setGeometry(QRect(positions[i], sizes[i]));
}

} // namespace ula::views
