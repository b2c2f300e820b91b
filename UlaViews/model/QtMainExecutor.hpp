#pragma once
// The main executor on Qt's event loop: work posted from any thread runs on
// the thread that owns the executor (the thread of the application object),
// in posting order, one piece of work per event-loop turn.
//
// The work itself waits in a queue of our own guarded by a std::mutex; Qt
// carries only a "run the next one" call. So the hand-off from the posting
// thread to the main thread is ordered by that mutex, which race detectors
// see, rather than only by Qt's internal locks, which they can't. A nested
// event loop (a modal dialog) keeps running posted work, as with plain
// queued calls.
//
// Without an application object posted work is dropped; so is work posted
// after close() and work still queued when the executor is destroyed.

#include "Platform/Executor.hpp"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace ula {

class QtMainExecutor final : public QObject, public platform::Executor {
public:
    /// Lives on the calling thread, which must run a Qt event loop.
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(std::function<void()> work) override;
    bool isCurrent() const override;
    /// The event loop has ended: work queued and not yet run is dropped, and
    /// so is work posted from now on. Any thread.
    void close();

private:
    void runNext();

    std::mutex lock;
    std::deque<std::function<void()>> queue; // guarded by lock
    bool closed = false;                     // guarded by lock
};

/// Makes a process-wide QtMainExecutor the main executor (runOnMainQueue and
/// every delivery "on the main queue" then reach Qt's event loop). Call once,
/// on the main thread, once the application object exists.
void installQtMainExecutor();

} // namespace ula
