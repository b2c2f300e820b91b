/*
 * Runs work one item at a time on a thread the queue owns, and picks which executor counts as the
 * main one. post() appends under `mutex` and wakes run(), which takes items from the front and
 * runs them with the mutex free. sync() adds a promise to wait on, and stop() lets queued items
 * finish before joining. If the thread can't be started, runWaitingHere() does run()'s job on the
 * calling thread.
 */
#include "Platform/Executor.hpp"

#include "Platform/OutOfResources.hpp"
#include "Platform/Shutdown.hpp"

#include <atomic>
#include <future>
#include <iostream>
#include <memory>
#include <system_error>

namespace platform {

SerialQueue::SerialQueue(std::string label) : name(std::move(label)) {
    std::lock_guard lock(mutex);
    startWorkerLocked();
}

bool SerialQueue::startWorkerLocked() {
    if (started) return true;
    if (stopping) return false;
    try {
        // The caller holds `mutex`, so the new thread can't take an item before `started` is set.
        worker = std::thread([this] { run(); });
        started = true;
        refusalLogged = false;
        return true;
    } catch (const std::system_error& error) {
        if (!refusalLogged)
            std::cerr << "[" << name << "] could not start its thread, trying again with the next work: "
                      << error.what() << '\n';
        refusalLogged = true;
        return false;
    }
}

void SerialQueue::runWaitingHere(std::unique_lock<std::mutex>& lock) {
    while (!items.empty()) {
        auto work = std::move(items.front());
        items.pop_front();
        // Freed while the work runs, so that the work can post to this queue; held again on
        // return.
        lock.unlock();
        runPieceOfWork(name, work);
        // Destroys the captures while the mutex is free, as their destructors may use the queue
        // too.
        work = nullptr;
        lock.lock();
    }
}

SerialQueue::~SerialQueue() {
    stop();
    // Destroyed by its own work: the thread ends by itself after that item.
    if (worker.joinable()) worker.detach();
}

void SerialQueue::stop() {
    {
        std::unique_lock lock(mutex);
        stopping = true;
        // What was queued runs before the queue ends, here if no worker ever started.
        if (!started) runWaitingHere(lock);
    }
    wake.notify_all();
    // A thread can't join itself; run() returns once the remaining items are done.
    if (isCurrent()) return;
    std::lock_guard lock(joining);
    if (worker.joinable()) worker.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        items.push_back(std::move(work));
        startWorkerLocked();
    }
    wake.notify_one();
}

// Until the worker stores its id, the default id matches no running thread.
bool SerialQueue::isCurrent() const { return workerId.load() == std::this_thread::get_id(); }

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    // The promise travels with the item: dropped after stop(), it breaks and
    // the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // `work` can be captured by reference because sync() outlasts the item. `done` must be moved:
    // a copy kept here would hold the promise open, and a dropped item would never end the wait.
    post([&work, done = std::move(done)] {
        work();
        done->set_value();
    });
    {
        std::unique_lock lock(mutex);
        if (!started) runWaitingHere(lock);
    }
    finished.wait();
}

void SerialQueue::drain() {
    sync([] {});
}

void SerialQueue::run() {
    workerId.store(std::this_thread::get_id());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !items.empty(); });
            // Stopping alone doesn't end the loop; the queue must be empty too.
            if (items.empty()) return;
            work = std::move(items.front());
            items.pop_front();
        }
        runPieceOfWork(name, work);
    }
}

namespace {

std::atomic<Executor*> installedMain{nullptr};

SerialQueue& builtInMain() {
    static SerialQueue* queue = [] {
        auto* q = new SerialQueue("main"); // never destroyed: work may be posted until the end
        registerProcessWorker([q] { q->stop(); });
        return q;
    }();
    return *queue;
}

} // namespace

Executor& mainExecutor() {
    if (Executor* e = installedMain.load()) return *e;
    return builtInMain();
}

// Only the pointer is kept, so the executor must outlive its installation.
void setMainExecutor(Executor* executor) { installedMain.store(executor); }

bool isMainThread() { return mainExecutor().isCurrent(); }

void drainMainExecutor() {
    auto done = std::make_shared<std::promise<void>>(); // breaks when the work is dropped
    auto finished = done->get_future();
    // Called on the main thread, this item would wait behind the very work that waits for it.
    mainExecutor().post([done = std::move(done)] { done->set_value(); });
    finished.wait();
}

} // namespace platform
