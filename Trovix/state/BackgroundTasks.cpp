#include "Trovix/state/BackgroundTasks.hpp"

namespace trovix::shell {

void BackgroundTasks::start(std::function<void(std::stop_token)> work) {
    std::vector<Task> finished;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        tasks.push_back({std::jthread([work = std::move(work), done](std::stop_token stop) {
                             work(stop);
                             done->store(true);
                         }),
                         done});
    }
    // `finished` joins its ended threads here, outside the lock.
}

void BackgroundTasks::stopAndJoin() {
    std::vector<Task> running;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        running.swap(tasks);
    }
    for (auto& task : running) task.thread.request_stop();
    running.clear(); // jthread joins
}

} // namespace trovix::shell
