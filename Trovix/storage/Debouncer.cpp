/*
 * Gives each scheduled work item a generation number and runs it only if that number is still
 * current when its timer fires. debounce() and the destructor both raise the number, which also
 * stops work the scheduler can no longer cancel. The timer holds the shared state weakly, so it
 * may fire after the debouncer is gone.
 */
#include "Trovix/storage/Debouncer.hpp"

namespace trovix::storage {

Debouncer::Debouncer(double delay) : delaySeconds(delay) {}

Debouncer::~Debouncer() {
    std::unique_lock lock(state->mutex);
    ++state->generation; // work popped but not yet started will not start
    if (state->currentTask && state->scheduler) state->scheduler->cancel(*state->currentTask);
    state->currentTask.reset();
    // Work that destroys its own debouncer would wait for itself forever, so the runner's thread
    // skips the wait.
    if (state->runner != std::this_thread::get_id()) state->idle.wait(lock, [this] { return !state->running; });
}

void Debouncer::debounce(std::function<void()> work) {
    std::lock_guard lock(state->mutex);
    if (state->currentTask && state->scheduler) state->scheduler->cancel(*state->currentTask);
    const std::uint64_t generation = ++state->generation;
    state->scheduler = &platform::Scheduler::shared();
    std::weak_ptr<State> weakState = state;
    state->currentTask =
        state->scheduler->after(platform::seconds(delaySeconds), [weakState, generation, work = std::move(work)] {
            auto s = weakState.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->mutex);
                if (s->generation != generation) return; // superseded or cancelled meanwhile
                s->running = true;
                s->runner = std::this_thread::get_id();
            }
            work();
            {
                std::lock_guard lock(s->mutex);
                s->running = false;
                s->runner = {};
                // If the work called debounce() itself, currentTask already belongs to the newer
                // timer and must be kept.
                if (s->generation == generation) s->currentTask.reset();
            }
            s->idle.notify_all();
        });
}

bool Debouncer::hasCurrentTask() const {
    std::lock_guard lock(state->mutex);
    return state->currentTask.has_value() || state->running;
}

} // namespace trovix::storage
