#pragma once
// FeedbackTextBlock — a block of plain text in the feedback window (a reply
// of support, the text of a sent feedback): wrapped to its width, selectable
// with the mouse, copied with Ctrl+C or its context menu.
//
// One text document lays the text out once per width (a label lays it out
// several times per width, and 64 KiB took it half a second). A word longer
// than the line breaks anywhere, so a long text never widens the window; the
// laid-out copy has the break points every view of outside text gets
// (UlaViews/OutsideText.hpp), which keep laying out linear in the text's
// length. Copied text leaves them out. The text shown must be bounded by its
// source (boundedReplies): a document's layout grows with it. Main thread.

#include "OrvDesign/OrvColors.hpp"

#include <QTextDocument>
#include <QWidget>

#include <array>
#include <utility>

namespace orv::ui {

class FeedbackTextBlock : public QWidget {
public:
    FeedbackTextBlock(const QString& text, OrvTextRole role, OrvColor color, QWidget* parent = nullptr);

    /// The text as given.
    QString text() const { return original; }
    /// The selected part as the user copies it; empty without a selection.
    QString selectedText() const;
    void selectAll();
    /// How many times the text was laid out (for each new width, and after a font change).
    int layoutPasses() const { return passes; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// Lays the document out for `width` unless it is laid out for it already.
    void layOut(int width) const;
    int positionAt(const QPoint& point) const;
    void copy() const;
    void applyFont();

    const QString original;
    const OrvTextRole role;
    const OrvColor color;
    mutable QTextDocument document;
    mutable int laidOutWidth = -1;
    /// The heights of the last widths asked for (width, height); -1: none.
    mutable std::array<std::pair<int, int>, 3> heights{{{-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t nextHeight = 0;
    mutable int passes = 0;
    int anchor = -1;   ///< selection start in the document; -1: no selection
    int position = -1; ///< selection end in the document
};

} // namespace orv::ui
