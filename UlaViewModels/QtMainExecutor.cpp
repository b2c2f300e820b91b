#include "UlaViewModels/QtMainExecutor.hpp"

#include "Platform/OutOfResources.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace ula::viewmodels {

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
    QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void QtMainExecutor::runNext() {
    std::function<void()> work;
    {
        std::lock_guard guard(lock);
        if (queue.empty()) return; // dropped by close()
        work = std::move(queue.front());
        queue.pop_front();
    }
    // Out of the event loop, a refusal would end the program (Qt rethrows it from exec()).
    platform::runPieceOfWork("main", work);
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

bool QtMainExecutor::hasQueuedWork() const {
    std::lock_guard guard(lock);
    return !queue.empty();
}

bool QtMainExecutor::isCurrent() const {
    return QThread::currentThread() == thread();
}

QtMainExecutor& qtMainExecutor() {
    // Never destroyed, as the application object it serves: work still queued
    // at the end is neither run nor released while static objects go away.
    // (The program closes it before its own end.)
    static auto* executor = new QtMainExecutor();
    return *executor;
}

namespace {
// Made on the main thread as the application object is made, so a first post
// from a worker finds it made, and the race detector sees it published.
void makeQtMainExecutor() { qtMainExecutor(); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(makeQtMainExecutor)

void installQtMainExecutor() {
    platform::setMainExecutor(&qtMainExecutor());
}

void postQueued(const QObject* context, std::function<void()> work) {
    qtMainExecutor().post([guard = QPointer<const QObject>(context), work = std::move(work)] {
        if (guard) work();
    });
}

} // namespace ula::viewmodels
