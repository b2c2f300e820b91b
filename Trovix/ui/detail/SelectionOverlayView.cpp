/*
 * Turns mouse events into calls on the canvas and its scroll view, which hold the selection and do
 * the panning; the widget itself keeps just the state of the gesture under way. A press decides
 * which gesture it is, moves feed it and the release ends it, so the later handlers rely on the
 * flags and optional points the press left behind. The selection is read from the canvas afresh
 * for painting and hit testing.
 */
#include "Trovix/ui/detail/SelectionOverlayView.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "UlaViews/ContextMenu.hpp"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace trovix::ui::detail {

SelectionOverlayView::SelectionOverlayView(DocumentCanvasView* canvas) : QWidget(canvas), canvas(canvas) {
    setObjectName(QStringLiteral("SelectionOverlayView"));
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // on hover.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

bool SelectionOverlayView::selectionContains(QPointF point) const {
    // The canvas keeps the selection relative to its size, so converting it on each call follows
    // the zoom.
    const QRectF view = selectionInView(canvas->relativeRect(), canvas->size());
    return view.width() > 0 && view.height() > 0 && view.contains(point);
}

void SelectionOverlayView::paintEvent(QPaintEvent*) {
    const QRectF view = selectionInView(canvas->relativeRect(), canvas->size());
    if (view.width() <= 0 || view.height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = canvas->selectionColor();
    QColor fill = color;
    fill.setAlphaF(0.75f);
    QPainterPath path;
    path.addRoundedRect(view, 4, 4);
    painter.fillPath(path, fill);
    painter.setPen(QPen(color, 1));
    painter.drawPath(path);
}

void SelectionOverlayView::mousePressEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    if (event->button() == Qt::RightButton) {
        rightMouseDragged = false;
        rightPressGlobal = event->globalPosition();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        isPanningViaModifier = true;
        // Panning works in global positions, since the canvas moves under the pointer while it
        // scrolls.
        if (auto* scroll = canvas->scrollView()) scroll->panPress(event->globalPosition());
        return;
    }
    isPanningViaModifier = false;
    if (selectionContains(point)) {
        isMovingExistingRect = true;
        lastMoveLocation = point;
        setCursor(Qt::ClosedHandCursor);
    } else {
        isMovingExistingRect = false;
        lastMoveLocation.reset();
        dragStart = point;
    }
}

void SelectionOverlayView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    auto* scroll = canvas->scrollView();
    if (event->buttons() & Qt::RightButton) {
        // The pan begins with the first move, but from the pressed point, so a plain right click
        // stays a click and no distance is lost.
        if (!rightMouseDragged && scroll && rightPressGlobal) scroll->panPress(*rightPressGlobal);
        rightMouseDragged = true;
        if (scroll) scroll->panMove(event->globalPosition());
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        if (isPanningViaModifier) {
            if (scroll) scroll->panMove(event->globalPosition());
        } else if (isMovingExistingRect && lastMoveLocation) {
            canvas->moveSelection(point.x() - lastMoveLocation->x(), point.y() - lastMoveLocation->y());
            // Each move passes the step since the last one: going from x 100 over 104 to 110 gives
            // 4, then 6.
            lastMoveLocation = point;
        } else if (dragStart) {
            canvas->updateSelection(*dragStart, point);
        }
        return;
    }
    setCursor(selectionContains(point) ? Qt::OpenHandCursor : Qt::CrossCursor);
}

void SelectionOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    auto* scroll = canvas->scrollView();
    if (event->button() == Qt::RightButton) {
        if (rightMouseDragged) {
            if (scroll) scroll->panRelease();
        } else if (auto menu = canvas->contextMenu()) {
            // While the menu runs, the page may be replaced, and this view with it.
            const QPointer<SelectionOverlayView> alive(this);
            ula::views::execContextMenu(std::move(menu), event->globalPosition().toPoint());
            // If the view is gone, even clearing the members below would write to freed memory.
            if (!alive) return;
        }
        rightMouseDragged = false;
        rightPressGlobal.reset();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (isPanningViaModifier) {
        isPanningViaModifier = false;
        if (scroll) scroll->panRelease();
    } else if (isMovingExistingRect) {
        isMovingExistingRect = false;
        lastMoveLocation.reset();
        setCursor(Qt::OpenHandCursor);
        canvas->openTranscriptWhenHidden();
        canvas->recognizeSelection();
    } else if (dragStart) {
        const QPointF start = *dragStart;
        dragStart.reset();
        // A click without a drag arrives here too, with both points equal.
        canvas->finishSelection(start, event->position());
    }
}

void SelectionOverlayView::leaveEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

} // namespace trovix::ui::detail
