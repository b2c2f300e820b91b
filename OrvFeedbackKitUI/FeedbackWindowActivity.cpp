#include "OrvFeedbackKitUI/FeedbackWindowActivity.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace orv::ui {

bool feedbackWindowIsActive(const std::optional<FeedbackWindowFacts>& window) {
    return window && window->applicationActive && window->visible && !window->minimized && window->exposed &&
           window->activeWindow;
}

FeedbackWindowActivity::FeedbackWindowActivity(QObject* parent) : QObject(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { updateIsActive(); });
}

void FeedbackWindowActivity::track(QWidget* next) {
    if (next == window && (!next || next->windowHandle() == handle)) return;
    if (window) window->removeEventFilter(this);
    if (handle) handle->removeEventFilter(this);
    window = next;
    handle = next ? next->windowHandle() : nullptr;
    if (window) window->installEventFilter(this);
    if (handle) handle->installEventFilter(this);
    updateIsActive();
}

void FeedbackWindowActivity::updateIsActive() {
    if (!window) return setActive(false);
    const QWindow* native = window->windowHandle();
    setActive(feedbackWindowIsActive(FeedbackWindowFacts{QGuiApplication::applicationState() == Qt::ApplicationActive,
                                                         window->isVisible(), window->isMinimized(),
                                                         native && native->isExposed(), window->isActiveWindow()}));
}

bool FeedbackWindowActivity::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Close:
        if (watched == window) setActive(false);
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        // After the widget's own handling, so the state asked for is the new one.
        QMetaObject::invokeMethod(
            this, [this] { updateIsActive(); }, Qt::QueuedConnection);
        break;
    case QEvent::PlatformSurface:
        if (window && window->windowHandle() != handle) {
            if (handle) handle->removeEventFilter(this);
            handle = window->windowHandle();
            if (handle) handle->installEventFilter(this);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FeedbackWindowActivity::setActive(bool value) {
    if (active == value) return;
    active = value;
    Q_EMIT isActiveChanged();
}

} // namespace orv::ui
