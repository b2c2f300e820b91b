#pragma once
// The main executor of the application: work posted from any thread runs on
// the thread of the Qt event loop that owns this object, in posting order.
// The program entry installs it with platform::setMainExecutor for as long as
// the event loop runs; work posted after the object is gone is dropped.

#include "Platform/Executor.hpp"

#include <QObject>

#include <atomic>
#include <functional>

namespace trovix::shell {

class QtMainExecutor final : public QObject, public platform::Executor {
    Q_OBJECT
public:
    /// Lives on the calling thread, which must run a Qt event loop.
    QtMainExecutor();
    void post(std::function<void()> work) override;
    bool isCurrent() const override;
    /// The event loop has ended: work queued and not yet run is dropped, and
    /// so is work posted from now on. On the object's thread.
    void close();

private:
    std::atomic<bool> closed{false};
};

} // namespace trovix::shell
