// TaskManager.cpp — bounded LIFO job runner on a fixed set of worker threads.
//
// A job "starts" when processQueue() moves it from taskQueue to startedJobs and
// counts it in `active`; a free worker then picks it up. There are as many
// workers as slots, so a started job never waits long for a thread.
#include "Trovix/storage/TaskManager.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <unistd.h>

namespace trovix::storage {

TaskManager::TaskManager(std::int64_t maxConcurrentTasks) : limit(std::max<std::int64_t>(1, maxConcurrentTasks))
{
    workers.reserve(static_cast<std::size_t>(limit));
    for (std::int64_t i = 0; i < limit; ++i)
        workers.emplace_back([this] { workerLoop(); });
}

TaskManager::~TaskManager()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        taskQueue.clear();
    }
    workAvailable.notify_all();
    for (auto& worker : workers)
        worker.join();
}

std::int64_t TaskManager::concurrencyLimit(bool slowHardDrive, std::int64_t activeProcessorCount)
{
    if (slowHardDrive)
        return 1;
    return std::max<std::int64_t>(1, std::min<std::int64_t>(activeProcessorCount - 1, 2));
}

std::int64_t TaskManager::activeProcessorCount()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

void TaskManager::addTask(Job job)
{
    std::lock_guard lock(mutex);
    if (stopping)
        return;
    taskQueue.push_back(std::move(job));
    processQueue();
}

void TaskManager::processQueue()
{
    bool started = false;
    while (active < limit && !taskQueue.empty()) {
        startedJobs.push_back(std::move(taskQueue.back()));
        taskQueue.pop_back();
        ++active;
        started = true;
    }
    if (started)
        workAvailable.notify_all();
}

void TaskManager::taskCompleted()
{
    --active;
    ++completed;
    processQueue();
    if (active == 0 && taskQueue.empty())
        idle.notify_all();
}

void TaskManager::workerLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        workAvailable.wait(lock, [&] { return stopping || !startedJobs.empty(); });
        if (startedJobs.empty())
            return;  // stopping, nothing started is left over
        Job job = std::move(startedJobs.front());
        startedJobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            printStoreLine(std::string("task failed ") + error.what());
        } catch (...) {
            printStoreLine("task failed");
        }
        lock.lock();
        taskCompleted();
    }
}

std::int64_t TaskManager::activeTasks() const
{
    std::lock_guard lock(mutex);
    return active;
}

std::int64_t TaskManager::queuedTasks() const
{
    std::lock_guard lock(mutex);
    return static_cast<std::int64_t>(taskQueue.size());
}

std::int64_t TaskManager::totalCompleted() const
{
    std::lock_guard lock(mutex);
    return completed;
}

std::int64_t TaskManager::pendingTasks() const
{
    std::lock_guard lock(mutex);
    return active + static_cast<std::int64_t>(taskQueue.size());
}

void TaskManager::waitUntilIdle()
{
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return active == 0 && taskQueue.empty(); });
}

} // namespace trovix::storage
