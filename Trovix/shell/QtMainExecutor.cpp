#include "Trovix/shell/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QThread>

namespace trovix::shell {

QtMainExecutor::QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> work) {
    // A queued call on this object: Qt drops it when the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const {
    return QThread::currentThread() == thread();
}

} // namespace trovix::shell
