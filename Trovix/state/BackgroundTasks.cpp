/*
 * Runs work on threads that draw from one shared queue, so a thread isn't tied to the piece it was
 * started for. start() queues the work before it asks for a thread, which leaves refused work in
 * the queue; runWaiting() then takes pieces until the queue is empty or its thread is asked to
 * stop. stopAndJoin() closes the queue for good, and later starts return at once.
 */
#include "Trovix/state/BackgroundTasks.hpp"

#include "Platform/OutOfResources.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

namespace trovix::state {

void BackgroundTasks::start(std::function<void(std::stop_token)> work) {
    std::vector<Task> finished;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        for (auto it = tasks.begin(); it != tasks.end();) {
            // Set as the thread's last step, so joining such a thread hardly waits.
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
        waiting.push_back(std::move(work));
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::jthread thread([this, done](std::stop_token stop) {
                runWaiting(stop);
                done->store(true);
            });
            tasks.push_back({std::move(thread), std::move(done)});
            refusalLogged = false;
        } catch (const std::system_error& error) {
            // The work waits for the next thread: one that ends its own work, or the next start.
            if (!std::exchange(refusalLogged, true))
                std::fprintf(stderr, "[BackgroundTasks] could not start a thread, the work waits for the next one: %s\n",
                             error.what());
        }
    }
    // `finished` joins its ended threads here, outside the lock.
}

void BackgroundTasks::runWaiting(std::stop_token stop) {
    for (;;) {
        std::function<void(std::stop_token)> work;
        {
            std::lock_guard lock(mutex);
            // An empty queue is normal even for a new thread: an older one may have taken its
            // piece.
            if (waiting.empty() || stop.stop_requested()) return;
            work = std::move(waiting.front());
            waiting.pop_front();
        }
        platform::runPieceOfWork("BackgroundTasks", [&] { work(stop); });
    }
}

void BackgroundTasks::stopAndJoin() {
    std::vector<Task> running;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        // Taken out so the joins below run without the mutex, which runWaiting() needs to reach
        // its end.
        running.swap(tasks);
        waiting.clear(); // asked to stop before they could start
    }
    for (auto& task : running) task.thread.request_stop();
    running.clear(); // jthread joins
}

} // namespace trovix::state
