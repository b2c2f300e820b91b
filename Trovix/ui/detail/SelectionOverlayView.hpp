#pragma once
// SelectionOverlayView — a transparent layer over the whole page canvas that
// turns mouse gestures into the canvas' selection:
//   - a left drag draws a selection (a click makes a 100 × 20 one), a drag
//     inside the selection moves it; releasing recognises the text under it;
//   - Ctrl- or Alt-drag and right drag pan the scroll view instead;
//   - a right click without movement opens the canvas' context menu.
// The cursor is a crosshair over the page and an open hand over the
// selection. It draws the selection in the style's selection colour. Main thread.

#include <QPointer>
#include <QWidget>

#include <optional>

namespace trovix::ui::detail {

class DocumentCanvasView;

class SelectionOverlayView : public QWidget {
    Q_OBJECT
public:
    /// A child of `canvas`, covering it.
    explicit SelectionOverlayView(DocumentCanvasView* canvas);

    /// The selection in view points contains `point`.
    bool selectionContains(QPointF point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DocumentCanvasView* canvas;
    std::optional<QPointF> dragStart;
    bool isPanningViaModifier = false;
    bool isMovingExistingRect = false;
    std::optional<QPointF> lastMoveLocation;
    std::optional<QPointF> rightPressGlobal;
    bool rightMouseDragged = false;
};

} // namespace trovix::ui::detail
