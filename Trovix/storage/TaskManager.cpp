// TaskManager.cpp — two bounded LIFO lanes of document jobs on worker pools.
#include "Trovix/storage/TaskManager.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <algorithm>
#include <string>
#include <unistd.h>

namespace trovix::storage {
namespace {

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
    : textLane(laneOptions("text documents", limits.text)),
      recognitionLane(laneOptions("recognition", limits.recognition)) {}

TaskManager::TaskManager(std::int64_t maxConcurrentTasks) : TaskManager(Limits{maxConcurrentTasks, maxConcurrentTasks}) {}

TaskManager::~TaskManager() = default;

void TaskManager::stop() {
    textLane.stop();
    recognitionLane.stop();
}

TaskManager::Limits TaskManager::concurrencyLimits(bool slowHardDrive, std::int64_t activeProcessorCount) {
    if (slowHardDrive) return {1, 1};
    const std::int64_t recognition = std::max<std::int64_t>(1, activeProcessorCount - 1);
    return {std::min<std::int64_t>(recognition, 2), recognition};
}

std::int64_t TaskManager::activeProcessorCount() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

platform::WorkerPool& TaskManager::pool(TaskLane lane) {
    return lane == TaskLane::text ? textLane : recognitionLane;
}

const platform::WorkerPool& TaskManager::pool(TaskLane lane) const {
    return lane == TaskLane::text ? textLane : recognitionLane;
}

void TaskManager::addTask(Job job) {
    addTask(TaskLane::recognition, std::move(job));
}

void TaskManager::addTask(TaskLane lane, Job job) {
    if (textLane.isWorkerThread() || recognitionLane.isWorkerThread())
        pool(lane).postWithoutWaiting(std::move(job));
    else
        pool(lane).post(std::move(job));
}

std::int64_t TaskManager::maxConcurrentTasks(TaskLane lane) const {
    return pool(lane).wantedWorkers();
}

std::int64_t TaskManager::activeTasks() const {
    return textLane.running() + recognitionLane.running();
}

std::int64_t TaskManager::queuedTasks() const {
    return textLane.queued() + recognitionLane.queued();
}

std::int64_t TaskManager::totalCompleted() const {
    return textLane.completed() + recognitionLane.completed();
}

std::int64_t TaskManager::pendingTasks() const {
    return textLane.pending() + recognitionLane.pending();
}

void TaskManager::waitUntilIdle() {
    // A job of one lane may queue work in the other: wait until both are idle at once.
    do {
        textLane.waitUntilIdle();
        recognitionLane.waitUntilIdle();
    } while (pendingTasks() > 0);
}

} // namespace trovix::storage
