/*
 * Each run is a jthread paired with a shared flag that the thread sets once its work returns.
 * Starting a run cancels the newest one, joins those already flagged and leaves slower ones in the
 * list. Tasks leave the list under the mutex and are joined after it is released.
 */
#include "Trovix/search/SearchTasks.hpp"

namespace trovix::search {

SearchTasks::~SearchTasks() {
    auto all = takeEnded(true);
    // Ask all of them first, so that they wind down together instead of one join after another.
    for (auto& task : all) task.thread.request_stop();
} // leaving, `all` joins every thread

std::vector<SearchTasks::Task> SearchTasks::takeEnded(bool all) {
    std::vector<Task> taken;
    std::lock_guard lock(mutex);
    std::vector<Task> kept;
    for (auto& task : tasks) (all || task.ended->load() ? taken : kept).push_back(std::move(task));
    tasks = std::move(kept);
    return taken;
}

void SearchTasks::start(std::function<void(std::stop_token)> work) {
    cancel();
    takeEnded(false); // joined here: they have ended or are about to
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), ended](std::stop_token stop) {
        work(stop);
        ended->store(true);
    });
    std::lock_guard lock(mutex);
    tasks.push_back({std::move(thread), std::move(ended)});
}

void SearchTasks::cancel() {
    std::lock_guard lock(mutex);
    if (!tasks.empty()) tasks.back().thread.request_stop();
}

void SearchTasks::waitUntilIdle() {
    auto all = takeEnded(true);
    for (auto& task : all) task.thread.join();
}

} // namespace trovix::search
