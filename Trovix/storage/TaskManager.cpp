// TaskManager.cpp — three bounded LIFO lanes of document jobs on worker pools.
#include "Trovix/storage/TaskManager.hpp"
#include "Platform/ProcessorCount.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace trovix::storage {
namespace {

// A limit of zero or less becomes one worker here, which covers both constructors. The log
// callback copies the line into a string before printing it, so nothing keeps the view.
platform::WorkerPool::Options laneOptions(const char* label, std::int64_t limit) {
    platform::WorkerPool::Options options;
    options.label = label;
    options.workers = std::max<std::int64_t>(1, limit);
    options.capacity = TaskManager::queueCapacity;
    options.order = platform::WorkerPool::Order::lifo;
    options.log = [](std::string_view line) { printStoreLine(std::string(line)); };
    return options;
}

} // namespace

TaskManager::TaskManager(Limits limits)
    : textLane(laneOptions("text documents", limits.text)), layoutLane(laneOptions("text layout", limits.layout)),
      recognitionLane(laneOptions("recognition", limits.recognition)) {}

TaskManager::TaskManager(std::int64_t maxConcurrentTasks)
    : TaskManager(Limits{maxConcurrentTasks, maxConcurrentTasks, maxConcurrentTasks}) {}

// Members go in reverse order of declaration: recognition first, then layout, then text.
TaskManager::~TaskManager() = default;

void TaskManager::stop() {
    textLane.stop();
    layoutLane.stop();
    recognitionLane.stop();
}

// The braces follow the field order of Limits: text, recognition, layout. With 8 processors
// recognition is max(1, 7) = 7, giving {2, 7, 7}; with 2 it is 1, giving {1, 1, 1}, and a count of
// 0 also ends at 1.
TaskManager::Limits TaskManager::concurrencyLimits(bool slowHardDrive, std::int64_t activeProcessorCount) {
    if (slowHardDrive) return {1, 1, 1};
    const std::int64_t recognition = std::max<std::int64_t>(1, activeProcessorCount - 1);
    return {std::min<std::int64_t>(recognition, 2), recognition, recognition};
}

std::int64_t TaskManager::activeProcessorCount() {
    return platform::usableProcessorCount();
}

// Casting const away is sound because this overload is only called on a non-const manager.
platform::WorkerPool& TaskManager::pool(TaskLane lane) {
    return const_cast<platform::WorkerPool&>(std::as_const(*this).pool(lane));
}

const platform::WorkerPool& TaskManager::pool(TaskLane lane) const {
    switch (lane) {
    case TaskLane::text: return textLane;
    case TaskLane::layout: return layoutLane;
    // Leaves the switch for the shared return below, so every path returns a lane.
    case TaskLane::recognition: break;
    }
    return recognitionLane;
}

void TaskManager::addTask(Job job) {
    addTask(TaskLane::recognition, std::move(job));
}

void TaskManager::addTask(TaskLane lane, Job job) {
    // All three lanes are asked, not just the target: a text worker that waited on a full
    // recognition queue would hold up its own lane, and workers waiting on each other's full
    // queues could stop for good. Jobs added this way can therefore take a queue beyond
    // queueCapacity.
    if (textLane.isWorkerThread() || layoutLane.isWorkerThread() || recognitionLane.isWorkerThread())
        pool(lane).postWithoutWaiting(std::move(job));
    else
        pool(lane).post(std::move(job));
}

std::int64_t TaskManager::maxConcurrentTasks(TaskLane lane) const {
    return pool(lane).wantedWorkers();
}

// The lanes are read one after another, so the sum is no single snapshot while jobs start and
// finish.
std::int64_t TaskManager::activeTasks() const {
    return textLane.running() + layoutLane.running() + recognitionLane.running();
}

std::int64_t TaskManager::queuedTasks() const {
    return textLane.queued() + layoutLane.queued() + recognitionLane.queued();
}

std::int64_t TaskManager::totalCompleted() const {
    return textLane.completed() + layoutLane.completed() + recognitionLane.completed();
}

std::int64_t TaskManager::pendingTasks() const {
    return textLane.pending() + layoutLane.pending() + recognitionLane.pending();
}

// For example, a recognition job may add a text job after the text lane's wait has returned;
// pendingTasks() then counts it and the loop goes round again.
void TaskManager::waitUntilIdle() {
    // A job of one lane may queue work in another: wait until all are idle at once.
    do {
        textLane.waitUntilIdle();
        layoutLane.waitUntilIdle();
        recognitionLane.waitUntilIdle();
    } while (pendingTasks() > 0);
}

} // namespace trovix::storage
