// DrawingThreads — see DrawingThreads.hpp.
#include "Trovix/app/DrawingThreads.hpp"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace trovix::app {

namespace {

// A thread starts in microseconds: a piece that hasn't run after this long
// was handed to a thread the system refused.
constexpr int startMilliseconds = 30'000;

} // namespace

int drawingThreadCount() {
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

bool keepDrawingThreads(int count) {
    auto* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(count);
    // Each piece holds its thread until all have arrived, so `count` pieces
    // take `count` threads.
    struct Gate {
        QSemaphore arrived;
        QSemaphore open;
    };
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i)
        pool->start([gate] {
            gate->arrived.release();
            gate->open.acquire();
        });
    const bool all = gate->arrived.tryAcquire(count, startMilliseconds);
    gate->open.release(count);
    return all;
}

} // namespace trovix::app
