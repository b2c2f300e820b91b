#include "Trovix/shell/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace trovix::shell {

QtMainExecutor::QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> work) {
    if (closed) return;
    // A queued call on this object: Qt drops it when the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtMainExecutor::close() {
    closed = true;
    QCoreApplication::removePostedEvents(this);
}

bool QtMainExecutor::isCurrent() const {
    return QThread::currentThread() == thread();
}

} // namespace trovix::shell
