#pragma once
// Executors: where a piece of work runs.
//
// SerialQueue stands in for a serial dispatch queue: one worker thread that
// runs its work items one at a time in submission order. When the system
// refuses the thread (no threads or address space left for the process), the
// queue still takes work: each later post() tries the start again, and
// sync(), drain() and stop() run what waits on the calling thread, in order,
// rather than wait for a thread that may never come. The main executor is
// how work reaches the main thread (`runOnMainQueue`): the application installs
// one backed by Qt's event loop; everything else (tests, tools) gets a serial
// queue named "main" on first use.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class Executor {
public:
    virtual ~Executor() = default;
    /// Queues `work`; returns at once. Work posted after shutdown is dropped.
    virtual void post(std::function<void()> work) = 0;
    /// True on the thread this executor runs its work on.
    virtual bool isCurrent() const = 0;
};

class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label);
    /// stop().
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work) override;
    bool isCurrent() const override;
    /// Runs `work` on the queue and waits for it. Called from the queue's own
    /// thread it runs at once instead of deadlocking; after stop() it is
    /// dropped and sync() returns at once.
    void sync(const std::function<void()>& work);
    /// Waits until everything queued before this call has run.
    void drain();
    /// Runs the work already queued, then ends the thread; later work is
    /// dropped. From the queue's own thread the thread ends after the current
    /// item. Safe to call again.
    void stop();
    const std::string& label() const { return name; }

private:
    void run();
    /// Starts the worker unless it runs; false when the system refuses it.
    bool startWorkerLocked();
    /// Without a worker: runs what waits on this thread, in order.
    void runWaitingHere(std::unique_lock<std::mutex>& lock);

    const std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;  // guarded by mutex
    bool stopping = false;                    // guarded by mutex
    bool started = false;                     // guarded by mutex; the worker thread was started
    bool refusalLogged = false;               // guarded by mutex; the current refusal was logged
    std::atomic<std::thread::id> workerId;    // set by the worker itself first thing
    std::mutex joining;                       // one stop() joins the worker
    std::thread worker;                       // set under `mutex` while `started` is false; joined under `joining`
};

/// The main executor. Any thread.
Executor& mainExecutor();
/// Installs `executor` as the main executor (the program entry does this with
/// its event loop); nullptr goes back to the built-in "main" serial queue.
void setMainExecutor(Executor* executor);
/// True when called from the main executor's thread.
bool isMainThread();
/// Waits until the main executor has run everything queued before the call.
/// Must not be called from the main thread.
void drainMainExecutor();

} // namespace platform
