#pragma once
// Runs processing jobs with a fixed upper bound on how many run at once.
//
// The process has one instance (the folder registry creates it on first use);
// document processing hands it one job per document so that the documents of
// all folders together are processed a few at a time.
//
// (1) addTask() queues the job and starts queued jobs while fewer than
//     maxConcurrentTasks() run; it never waits for a job.
// (2) Queued jobs start last-in, first-out: the job added last starts first.
// (3) After every operation: activeTasks() <= maxConcurrentTasks(), and the
//     queue is empty or activeTasks() == maxConcurrentTasks().
// (4) A job that throws is reported and counts as completed like any other.
// (5) The limit is at least 1, whatever the caller asks for.
//
// Jobs run on the manager's own worker threads (one per slot). A job may call
// addTask() itself; it must not call waitUntilIdle().
//
// Locking: one mutex guards every field below it; jobs run without it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::storage {

class TaskManager {
public:
    using Job = std::function<void()>;

    /// A manager running at most `maxConcurrentTasks` jobs at once (values
    /// below 1 are taken as 1).
    explicit TaskManager(std::int64_t maxConcurrentTasks);
    /// Lets running jobs finish; jobs still queued are dropped unrun.
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    /// The limit for this machine: 1 when the user set `slowHardDrive`,
    /// otherwise the smaller of (active processors - 1) and 2, and never below
    /// 1 (a machine with one active processor runs one job at a time).
    static std::int64_t concurrencyLimit(bool slowHardDrive, std::int64_t activeProcessorCount);
    /// Number of processors currently online.
    static std::int64_t activeProcessorCount();

    /// Queues `job` and starts it if there is room. Returns at once. Any thread.
    void addTask(Job job);

    std::int64_t maxConcurrentTasks() const { return limit; }
    /// Jobs started and not yet finished.
    std::int64_t activeTasks() const;
    /// Jobs waiting to start.
    std::int64_t queuedTasks() const;
    /// Jobs finished since creation.
    std::int64_t totalCompleted() const;
    /// activeTasks() + queuedTasks(), read at one instant; processing is busy while above 0.
    std::int64_t pendingTasks() const;

    /// Blocks until no job runs or waits. Not from inside a job.
    void waitUntilIdle();

private:
    void processQueue();  // requires mutex
    void taskCompleted(); // requires mutex
    void workerLoop();

    const std::int64_t limit;

    mutable std::mutex mutex;
    std::condition_variable workAvailable;   // a started job waits for a worker, or stopping
    std::condition_variable idle;            // activeTasks and the queue both reached 0
    std::vector<Job> taskQueue;              // guarded by mutex; back = next to start
    std::deque<Job> startedJobs;             // guarded by mutex; counted in activeTasks, not yet picked up
    std::int64_t active = 0;                 // guarded by mutex
    std::int64_t completed = 0;              // guarded by mutex
    bool stopping = false;                   // guarded by mutex
    std::vector<std::thread> workers;        // one per slot; started last
};

} // namespace trovix::storage
