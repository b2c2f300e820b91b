#include "UlaViews/model/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QThread>

namespace ula {

void QtMainExecutor::post(std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void installQtMainExecutor() {
    static QtMainExecutor executor;
    platform::setMainExecutor(&executor);
}

} // namespace ula
