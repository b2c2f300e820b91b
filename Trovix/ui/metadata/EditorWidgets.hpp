#pragma once
// The small widgets of the metadata views: the titled card every editor
// section sits in (ExifEditorGroup), its labelled rows (formRow), the
// keyword chips (KeywordChip) in their flowing layout (FlowLayout), the
// rating stars, and a text in the style's colours. All on the style's
// colours (PimStyle). Main thread.

#include "TrovixGlobal/style/PimStyle.hpp"

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace trovix::ui::metadata {

/// A label of `size` pixels in `color`.
QLabel* styledLabel(const QString& text, double size, const QColor& color, bool bold = false);

/// A section of the editor: the title with its symbol, then a card (the
/// style's tint at 15 %, a thin border) holding the rows.
class ExifEditorGroup : public QWidget {
public:
    ExifEditorGroup(const PimStyle& style, const char* titleKey, const char* icon, double fontSize,
                    QWidget* parent = nullptr);
    /// The card's column of rows.
    QVBoxLayout* rows() const { return rows_; }
    /// A row: the label (120 wide, right-aligned, secondary colour), then
    /// `content`, then free space.
    QHBoxLayout* addRow(const QString& label, QWidget* content);
    QHBoxLayout* addRow(const QString& label, QLayout* content);
    void addDivider();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PimStyle& style;
    double fontSize;
    QWidget* card;
    QVBoxLayout* rows_;
};

/// Lines its items up like words in a paragraph (FlowPlacement.hpp).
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

/// One removable keyword: the text and a small remove button on a capsule of `tint`.
class KeywordChip : public QWidget {
public:
    KeywordChip(const QString& text, const QColor& tint, std::function<void()> onRemove, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint;
};

/// A five-pointed star, filled in yellow or outlined in `outline`.
QPixmap starPixmap(int size, bool filled, const QColor& outline);

} // namespace trovix::ui::metadata
