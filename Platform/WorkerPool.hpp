#pragma once
// WorkerPool — a bounded set of worker threads serving one queue of work, with
// a bound on how much work may wait. Document work runs on pools like this so
// that a folder of 100,000 files costs a few dozen threads, not one per file,
// and a pool with nothing to do costs one thread.
//
// (1) At most `workers` items run at once. An item is started (counted in
//     running()) the moment a worker is free for it, at post() or when a
//     running item ends; the others wait in the queue, which hands out the
//     oldest (fifo) or the newest (lifo) item first.
// (2) Back-pressure: post() blocks while `capacity` items wait, so a producer
//     can't run ahead of the workers without bound. A worker of this pool
//     never blocks in post() (its work may queue more work), nor does
//     postWithoutWaiting() (work of another pool handing work on), and after
//     stop() both drop the work at once.
// (3) Workers start as work needs them, up to `workers`: the pool starts
//     with one; a producer that finds no free worker starts one for its item
//     (and one more, free for the next), and a worker that takes the last
//     free place starts the next one. After `idleSeconds` with nothing
//     running or waiting, all workers but one end.
// (4) A worker the system refuses to start (no more threads or address space
//     for this process) is an error, not silence and not the end of the
//     program: it is logged, the pool goes on with the workers it has, and
//     the start is retried at most once per `retrySeconds` (at post() and by
//     a timer of the shared scheduler while work waits). Work is never
//     dropped for it; it waits until a worker runs it.
// (5) Work that throws is logged and counts as done.
//
// Workers run at the priority of the thread that created the pool: a
// producer starts workers only when it runs at that priority itself, and the
// pool's own workers start them for the others (only a retry after a refusal
// starts one from any producer or from the scheduler). Create pools for
// document work on ordinary threads.
//
// Any thread. `mutex` guards the fields marked so; work runs without it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
public:
    enum class Order { fifo, lifo };
    using Work = std::function<void()>;
    /// Starts a thread running its argument; throws std::system_error when the
    /// system refuses (the default is std::thread's constructor).
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    struct Options {
        /// Names the pool in log lines.
        std::string label;
        /// Most worker threads (values below 1 are taken as 1).
        std::int64_t workers = 1;
        /// Most items waiting before post() blocks; 0 means no bound.
        std::size_t capacity = 0;
        Order order = Order::fifo;
        /// Empty: std::thread. Tests hand in one that fails.
        ThreadStarter startThread;
        /// Seconds between retries to start missing workers while work waits.
        double retrySeconds = 1.0;
        /// Seconds with nothing running or waiting after which the workers
        /// but one end (rule 3).
        double idleSeconds = 60.0;
        /// Receives the error lines; standard error when empty.
        std::function<void(std::string_view)> log;
    };

    explicit WorkerPool(Options options);
    /// stop(): running work finishes, waiting work is dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Queues `work` (rule 2 says when this blocks). Dropped after stop().
    void post(Work work);
    /// Queues `work` at once, whatever waits (rule 2). Dropped after stop().
    void postWithoutWaiting(Work work);
    /// Blocks until nothing runs or waits. Not from inside this pool's work.
    void waitUntilIdle();
    /// Ends the pool: waiting work is dropped, blocked post() calls return,
    /// running work finishes and the workers are joined; a worker that stops
    /// its own pool (its work released the pool's owner) ends by itself after
    /// that work. Safe to call again.
    void stop();

    /// True on one of this pool's worker threads.
    bool isWorkerThread() const;
    /// Items started and not yet finished.
    std::int64_t running() const;
    /// Items waiting to start.
    std::int64_t queued() const;
    /// running() + queued(), read at one instant.
    std::int64_t pending() const;
    /// Items finished since creation.
    std::int64_t completed() const;
    /// Worker threads running now.
    std::int64_t workers() const;
    /// Most worker threads the pool runs.
    std::int64_t wantedWorkers() const { return wanted; }
    /// Times the system refused to start a worker.
    std::int64_t startFailures() const;

private:
    struct Shared;
    void queue(Work work, bool mayWait);

    const std::int64_t wanted;
    std::shared_ptr<Shared> shared;
};

} // namespace platform
