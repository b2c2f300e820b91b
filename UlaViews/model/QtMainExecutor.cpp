#include "UlaViews/model/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ula {

QtMainExecutor::QtMainExecutor() = default;

QtMainExecutor::~QtMainExecutor() { close(); }

void QtMainExecutor::post(std::function<void()> work) {
    if (!work || !QCoreApplication::instance()) return;
    {
        std::lock_guard guard(lock);
        if (closed) return;
        queue.push_back(std::move(work));
    }
    // One queued call per piece of work; each runs the oldest one waiting.
    // Qt drops the call when this object is destroyed first.
    QMetaObject::invokeMethod(this, [this] { runNext(); }, Qt::QueuedConnection);
}

void QtMainExecutor::runNext() {
    std::function<void()> work;
    {
        std::lock_guard guard(lock);
        if (queue.empty()) return; // dropped by close()
        work = std::move(queue.front());
        queue.pop_front();
    }
    work();
}

void QtMainExecutor::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(lock);
        closed = true;
        dropped.swap(queue);
    }
    // The dropped work's captures are released here, outside the lock.
}

bool QtMainExecutor::isCurrent() const {
    return QThread::currentThread() == thread();
}

void installQtMainExecutor() {
    static QtMainExecutor executor;
    platform::setMainExecutor(&executor);
}

} // namespace ula
