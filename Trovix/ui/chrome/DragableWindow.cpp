/*
 * Moves a window by watching one widget's mouse events through an event filter. A press records
 * where pointer and window stood, later moves are measured from there, and a release ends the
 * tracking. The filter is a child of the widget and is deleted with it.
 */
#include "Trovix/ui/chrome/DragableWindow.hpp"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace trovix::ui {
namespace {

constexpr double minimumDistance = 10;

class WindowDragger : public QObject {
public:
    explicit WindowDragger(QWidget* widget) : QObject(widget), widget(widget) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            pressedAt = mouse->globalPosition();
            windowAt = widget->window()->pos();
            dragging = systemMove = false;
            tracking = true;
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!tracking || !(mouse->buttons() & Qt::LeftButton)) return false;
            const QPointF moved = mouse->globalPosition() - pressedAt;
            // Small movements are swallowed without moving the window; (6, 8) is exactly 10 away
            // and starts the drag.
            if (!dragging && std::hypot(moved.x(), moved.y()) < minimumDistance) return true;
            if (!dragging) {
                dragging = true;
                QWindow* handle = widget->window()->windowHandle();
                // startSystemMove returns false where the platform cannot take over; the window is
                // then moved by hand.
                systemMove = handle && handle->startSystemMove();
            }
            // With the window at (100, 100), a pointer moved by (12, 5) puts it at (112, 105).
            if (!systemMove) widget->window()->move(windowAt + moved.toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease:
            tracking = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* widget;
    QPointF pressedAt;
    QPoint windowAt;
    bool tracking = false, dragging = false, systemMove = false;
};

} // namespace

void makeWindowDraggable(QWidget* widget) { widget->installEventFilter(new WindowDragger(widget)); }

} // namespace trovix::ui
