#pragma once
// Work that document processing starts and does not wait for: the saving of a
// processor's result, the text-layer merge of a PDF, the storing of a cloud
// document's new state. The pieces run on a pool of worker threads, so a slow
// save never holds up a processing job or another save, and a folder of
// 100,000 documents never has more than a few save threads.
//
// Back-pressure: start() blocks while `queueCapacity` pieces wait, so the jobs
// that produce results can't run ahead of their saves without bound. A piece
// that starts another piece never blocks (platform::WorkerPool).
//
// The tracker counts every piece from start() until it returns, and every
// Hold until it is released; waitUntilIdle() returns when both reach zero.
// A piece handed on to another queue keeps a Hold until it has run there, so
// "idle" means that nothing started here is still outstanding (tests, orderly
// shutdown).
//
// Any thread. `mutex` guards `outstanding`; work runs with no lock held.

#include "Platform/WorkerPool.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace trovix::processing {

class ProcessingTasks {
public:
    /// Most pieces waiting before start() blocks.
    static constexpr std::size_t queueCapacity = 256;

    /// The process-wide tracker. Its workers take the priority of the thread
    /// that first asks for it (the folder registry asks when it is created).
    static ProcessingTasks& shared();

    /// A tracker with `workers` threads (the shared one has one per processor).
    explicit ProcessingTasks(std::int64_t workers);
    ProcessingTasks(const ProcessingTasks&) = delete;
    ProcessingTasks& operator=(const ProcessingTasks&) = delete;

    /// Queues `work` on the pool (see back-pressure above). An exception
    /// leaving `work` is logged and swallowed.
    void start(std::function<void()> work);

    /// Keeps waitUntilIdle() waiting until the returned object is destroyed.
    std::shared_ptr<void> hold();

    /// Blocks until every started piece has returned and every hold is gone.
    /// Not from inside a piece.
    void waitUntilIdle();

    std::int64_t outstandingCount() const;

    /// Ends the pool: running pieces finish, waiting and later ones are
    /// dropped (their holds released). Not from inside a piece.
    void stop();

private:
    void release();

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::int64_t outstanding = 0; // guarded by mutex
    platform::WorkerPool pool;    // last: its workers may release holds until it is gone
};

} // namespace trovix::processing
