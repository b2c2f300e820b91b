#pragma once
// Runs document processing jobs in three lanes, each with a fixed upper bound
// on how many of its jobs run at once.
//
// The process has one instance (the folder registry creates it with the
// registry); document processing hands it one job per document so that the
// documents of all folders together are processed a bounded number at a time.
//
// Lanes: `text` for documents whose text is read directly by a helper
// (PDFs with a usable text layer on every page, through the PDF worker
// process of the job's thread; documents handed to the conversion service),
// `layout` for plain and rich texts, read and laid out in this process,
// `recognition` for documents that need OCR. A text never waits behind a
// scanned page: the lanes have workers of their own. A text's job is all its
// work on one thread (a short text's page is laid out on it), so the layout
// lane runs as many side by side as recognition does; the text lane keeps
// few, since each of its threads keeps a PDF worker process.
//
// (1) addTask() queues the job in its lane and starts queued jobs while fewer
//     than the lane's limit run.
// (2) Queued jobs of a lane start last-in, first-out: the job added last
//     starts first.
// (3) Per lane, after every operation: active jobs <= the lane's limit, and
//     the lane's queue is empty or its limit is reached.
// (4) Back-pressure: addTask() blocks while queueCapacity jobs wait in the
//     lane, so a scan of a huge folder can't queue it whole. A job may call
//     addTask() itself: from inside a job of any lane it never blocks (a
//     text job that hands its document on to recognition doesn't wait there).
// (5) A job that throws is reported and counts as completed like any other.
// (6) Limits are at least 1, whatever the caller asks for.
// (7) A worker thread the system refuses to start is logged and retried; its
//     jobs wait, they are never dropped (platform::WorkerPool).
//
// Workers run at the priority of the thread that creates the manager, so it
// is created on an ordinary thread (the registry's), never a lowered one.
// A job must not call waitUntilIdle().

#include "Platform/WorkerPool.hpp"

#include <cstdint>
#include <functional>

namespace trovix::storage {

enum class TaskLane { text, layout, recognition };

class TaskManager {
public:
    using Job = std::function<void()>;

    struct Limits {
        std::int64_t text = 1;
        std::int64_t recognition = 1;
        std::int64_t layout = 1;
    };

    /// Most jobs waiting in one lane before addTask() blocks.
    static constexpr std::size_t queueCapacity = 500;

    explicit TaskManager(Limits limits);
    /// Every lane limited to `maxConcurrentTasks` (values below 1 are taken as 1).
    explicit TaskManager(std::int64_t maxConcurrentTasks);
    /// Lets running jobs finish; jobs still queued are dropped unrun, and
    /// callers blocked in addTask() return.
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    /// The limits for this machine: 1 in each lane when the user set
    /// `slowHardDrive`; otherwise recognition and layout use every processor
    /// but one (one thread per job) and texts the smaller of that and 2;
    /// never below 1.
    static Limits concurrencyLimits(bool slowHardDrive, std::int64_t activeProcessorCount);
    /// Processors this process may run on at once (its affinity mask and its
    /// control group's CPU quota, platform::usableProcessorCount).
    static std::int64_t activeProcessorCount();

    /// Queues `job` in the recognition lane (rule 4 says when this blocks).
    void addTask(Job job);
    /// Queues `job` in `lane`. Any thread.
    void addTask(TaskLane lane, Job job);

    std::int64_t maxConcurrentTasks(TaskLane lane) const;
    /// The recognition lane's limit.
    std::int64_t maxConcurrentTasks() const { return maxConcurrentTasks(TaskLane::recognition); }
    /// Jobs started and not yet finished, all lanes.
    std::int64_t activeTasks() const;
    /// Jobs waiting to start, all lanes.
    std::int64_t queuedTasks() const;
    /// Jobs finished since creation, all lanes.
    std::int64_t totalCompleted() const;
    /// activeTasks() + queuedTasks(); processing is busy while above 0.
    std::int64_t pendingTasks() const;

    /// Blocks until no job runs or waits in any lane. Not from inside a job.
    void waitUntilIdle();
    /// What the destructor does, and the lanes' threads end: later jobs are
    /// dropped. Not from inside a job. Safe to call again.
    void stop();

private:
    platform::WorkerPool& pool(TaskLane lane);
    const platform::WorkerPool& pool(TaskLane lane) const;

    platform::WorkerPool textLane;
    platform::WorkerPool layoutLane;
    platform::WorkerPool recognitionLane;
};

} // namespace trovix::storage
