#pragma once
// FlowLayout: a layout that lines its items up like words in a paragraph, a
// new line when the next item would pass the width (keyword chips, rows of
// buttons in a narrow pane). The placement itself is a pure function of the
// items' sizes and the width, so the layout only measures and moves widgets.

#include <QLayout>
#include <QPoint>
#include <QSize>

#include <optional>
#include <vector>

namespace ula::views {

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

/// Lines its items up like words in a paragraph.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QSize> itemSizes() const;
    int gap;
    std::vector<QLayoutItem*> items;
};

} // namespace ula::views
