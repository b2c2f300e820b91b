// Where the flowing layout puts its items: lines like words in a paragraph.
#include "UlaViews/FlowLayout.hpp"

#include <gtest/gtest.h>

namespace ula::views {
namespace {

// Each case gives the same sizes to flowRows and flowSize, with a gap of 6 between items and
// between lines.
TEST(FlowLayout, ItemsLineUpLikeWords) {
    struct FlowCase {
        const char* name;
        std::vector<QSize> sizes;
        std::optional<int> width;
        std::vector<FlowRow> rows;
        QSize size;
    };
    // In the first case 40 + 6 + 40 = 86 fits into 100, but another 6 + 30 makes 122 and breaks
    // the line; the height is 20 + 6 + 20 = 46. The size takes the full given width, even when a
    // chip sticks out of it, and the widest line only when the width is open. No items still give
    // one row, an empty one.
    const std::vector<FlowCase> cases{
        {"two fit, the third breaks",
         {{40, 20}, {40, 20}, {30, 20}},
         100,
         {{{0, 1}, 86, 20}, {{2}, 30, 20}},
         {100, 46}},
        {"a line may fill the width exactly", {{47, 20}, {47, 20}}, 100, {{{0, 1}, 100, 20}}, {100, 20}},
        {"a chip wider than the width on a line of its own",
         {{30, 20}, {150, 20}, {30, 20}},
         100,
         {{{0}, 30, 20}, {{1}, 150, 20}, {{2}, 30, 20}},
         {100, 72}},
        {"an open width keeps one line",
         {{40, 20}, {40, 26}, {30, 20}},
         std::nullopt,
         {{{0, 1, 2}, 122, 26}},
         {122, 26}},
        {"no items", {}, 100, {{}}, {100, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flowRows(c.sizes, 6, c.width), c.rows) << c.name;
        EXPECT_EQ(flowSize(c.sizes, 6, c.width), c.size) << c.name;
    }
    // Lines of heights 20 and 26 are 26 high: the next line starts 26 + 6 below.
    EXPECT_EQ(flowPositions({{40, 20}, {40, 26}, {30, 20}}, 6, {5, 7}, 100),
              (std::vector<QPoint>{{5, 7}, {51, 7}, {5, 39}}));
}

} // namespace
} // namespace ula::views
