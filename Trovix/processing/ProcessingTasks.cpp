/*
 * Runs pieces of work on a worker pool and counts those still outstanding. start() takes a hold
 * and posts a closure that carries it; when the closure has run, or is destroyed unrun, the hold's
 * deleter calls release(), which wakes waitUntilIdle() at zero.
 */
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Platform/ProcessorCount.hpp"

#include "Platform/Shutdown.hpp"
#include "UlaTools/Log.hpp"

#include <exception>
#include <string>
#include <thread>

namespace trovix::processing {

namespace {

platform::WorkerPool::Options poolOptions(std::int64_t workers) {
    platform::WorkerPool::Options options;
    options.label = "Verarbeitung";
    options.workers = workers;
    options.capacity = ProcessingTasks::queueCapacity;
    options.log = [](std::string_view line) { ula::logMessage(std::string(line)); };
    return options;
}

std::int64_t processorCount() {
    return platform::usableProcessorCount();
}

} // namespace

ProcessingTasks& ProcessingTasks::shared() {
    static ProcessingTasks* tasks = [] {
        auto* t = new ProcessingTasks(processorCount()); // never destroyed: pieces may be started until the end
        platform::registerProcessWorker([t] { t->stop(); });
        return t;
    }();
    return *tasks;
}

ProcessingTasks::ProcessingTasks(std::int64_t workers) : pool(poolOptions(workers)) {}

void ProcessingTasks::start(std::function<void()> work) {
    // Counted before post(), which may block, so a waiter can't see zero while the piece is on its
    // way to a worker.
    auto held = hold();
    pool.post([work = std::move(work), held = std::move(held)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            ula::logMessage(std::string("Verarbeitung fehlgeschlagen: ") + error.what());
        } catch (...) {
            ula::logMessage("Verarbeitung fehlgeschlagen");
        }
        work = nullptr; // drop what the piece captured before it counts as done
        held.reset();
    });
}

std::shared_ptr<void> ProcessingTasks::hold() {
    {
        std::lock_guard lock(mutex);
        ++outstanding;
    }
    // A shared_ptr runs its deleter even for a null pointer, once, when the last copy goes: copies
    // of one hold count as one. The deleter keeps a bare `this`, so the tracker must outlive its
    // holds.
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void ProcessingTasks::release() {
    std::lock_guard lock(mutex);
    if (--outstanding == 0) idle.notify_all();
}

void ProcessingTasks::waitUntilIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return outstanding == 0; });
}

void ProcessingTasks::stop() { pool.stop(); }

std::int64_t ProcessingTasks::outstandingCount() const {
    std::lock_guard lock(mutex);
    return outstanding;
}

} // namespace trovix::processing
