#pragma once
// The main executor on Qt's event loop: work posted from any thread runs on
// the thread that owns the executor (the thread of the application object),
// in posting order, one piece of work per event-loop turn.
//
// The work itself waits in a queue of our own guarded by a std::mutex; Qt
// carries only a call of runNext() by name, whose event Qt makes itself. So
// the hand-off from the posting thread to the main thread is ordered by that
// mutex, which race detectors see, rather than only by Qt's internal locks,
// which they can't; and no object made by the posting thread crosses over
// outside it. A nested event loop (a modal dialog) keeps running posted work,
// as with plain queued calls.
//
// Without an application object posted work is dropped; so is work posted
// after close() and work still queued when the executor is destroyed.

#include "Platform/Executor.hpp"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace ula::viewmodels {

class QtMainExecutor final : public QObject, public platform::Executor {
    Q_OBJECT
public:
    /// Lives on the calling thread, which must run a Qt event loop.
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(std::function<void()> work) override;
    bool isCurrent() const override;
    /// The event loop has ended: work queued and not yet run is dropped, and
    /// so is work posted from now on. Any thread.
    void close();
    /// Work is queued and not yet run. Its queued call may still be on its
    /// way from the posting thread: a call runs the oldest work waiting, so
    /// one thread's call can run another thread's work. Any thread.
    bool hasQueuedWork() const;

private:
    Q_INVOKABLE void runNext();

    mutable std::mutex lock;
    std::deque<std::function<void()>> queue; // guarded by lock
    bool closed = false;                     // guarded by lock
};

/// The process-wide Qt main executor. It is made on the main thread while the
/// application object is made, and lives on that thread.
QtMainExecutor& qtMainExecutor();

/// Makes qtMainExecutor() the main executor (runOnMainQueue and every
/// delivery "on the main queue" then reach Qt's event loop). Call once, on the
/// main thread, once the application object exists.
void installQtMainExecutor();

/// Runs `work` on the main thread through qtMainExecutor(), unless `context`
/// is destroyed before it is due (as a queued call with a context object
/// would). Any thread; `context` must be alive when this is called.
void postQueued(const QObject* context, std::function<void()> work);

} // namespace ula::viewmodels
