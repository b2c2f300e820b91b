#pragma once
// A one-shot timer whose work runs on the main executor: the delay runs on the
// shared scheduler (so tests step the clock) and the due work is posted to the
// main queue. start() replaces a pending run, cancel() drops it, also when it
// is already queued on the main executor, and so does destroying the timer.
//
// Main thread: start, cancel, pending and the destructor; the scheduler's
// thread only posts.

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class MainTimer {
public:
    MainTimer() = default;
    ~MainTimer() { cancel(); }
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    /// Runs `work` on the main executor `seconds` from now.
    void start(double seconds, std::function<void()> work) {
        cancel();
        const std::uint64_t generation = state->generation;
        state->pending = true;
        scheduler = &Scheduler::shared();
        timer = scheduler->after(platform::seconds(seconds), [state = state, generation, work = std::move(work)] {
            mainExecutor().post([state, generation, work] {
                if (state->generation != generation || !state->pending) return;
                state->pending = false;
                work();
            });
        });
    }

    void cancel() {
        ++state->generation;
        state->pending = false;
        if (timer) scheduler->cancel(*timer);
        timer.reset();
    }

    /// A run is scheduled and has not happened.
    bool pending() const { return state->pending; }

private:
    struct State {
        std::uint64_t generation = 0; // main thread only
        bool pending = false;         // main thread only
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    Scheduler* scheduler = nullptr;
    std::optional<Scheduler::TimerId> timer;
};

} // namespace platform
