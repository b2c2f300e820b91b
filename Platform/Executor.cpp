#include "Platform/Executor.hpp"

#include <atomic>
#include <future>

namespace platform {

SerialQueue::SerialQueue(std::string label) : name(std::move(label)), worker([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        items.push_back(std::move(work));
    }
    wake.notify_one();
}

bool SerialQueue::isCurrent() const { return worker.get_id() == std::this_thread::get_id(); }

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::drain() {
    sync([] {});
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !items.empty(); });
            if (items.empty()) return;
            work = std::move(items.front());
            items.pop_front();
        }
        work();
    }
}

namespace {

std::atomic<Executor*> installedMain{nullptr};

SerialQueue& builtInMain() {
    static SerialQueue* queue = new SerialQueue("main");  // lives for the process
    return *queue;
}

} // namespace

Executor& mainExecutor() {
    if (Executor* e = installedMain.load()) return *e;
    return builtInMain();
}

void setMainExecutor(Executor* executor) { installedMain.store(executor); }

bool isMainThread() { return mainExecutor().isCurrent(); }

void drainMainExecutor() {
    std::promise<void> done;
    mainExecutor().post([&] { done.set_value(); });
    done.get_future().wait();
}

} // namespace platform
