#pragma once
// Work that document processing starts and does not wait for: the saving of a
// processor's result, the text-layer merge of a PDF, the storing of a cloud
// document's new state. Each piece runs on a thread of its own, so a slow save
// never holds up a processing job or another save.
//
// The tracker counts every piece from start() until it returns, and every
// Hold until it is released; waitUntilIdle() returns when both reach zero.
// A piece handed on to another queue keeps a Hold until it has run there, so
// "idle" means that nothing started here is still outstanding (tests, orderly
// shutdown).
//
// Any thread. `mutex` guards `outstanding`; work runs with no lock held.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace trovix::processing {

class ProcessingTasks {
public:
    /// The process-wide tracker.
    static ProcessingTasks& shared();

    ProcessingTasks() = default;
    ProcessingTasks(const ProcessingTasks&) = delete;
    ProcessingTasks& operator=(const ProcessingTasks&) = delete;

    /// Runs `work` on a new thread; returns at once. An exception leaving
    /// `work` is logged and swallowed.
    void start(std::function<void()> work);

    /// Keeps waitUntilIdle() waiting until the returned object is destroyed.
    std::shared_ptr<void> hold();

    /// Blocks until every started piece has returned and every hold is gone.
    /// Not from inside a piece.
    void waitUntilIdle();

    std::int64_t outstandingCount() const;

private:
    void release();

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::int64_t outstanding = 0; // guarded by mutex
};

} // namespace trovix::processing
