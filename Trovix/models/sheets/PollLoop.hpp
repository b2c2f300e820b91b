#pragma once
// Runs a piece of work now and then at a fixed interval on the main executor,
// until stop() or the loop's end. The interval runs on the shared scheduler,
// so tests step it with the manual clock. The work may stop the loop. Main
// thread.

#include "UlaTools/Dispatch.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace trovix::models::sheets {

class PollLoop {
public:
    PollLoop() = default;
    ~PollLoop() { stop(); }
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    void start(double intervalSeconds, std::function<void()> work) {
        stop();
        interval = intervalSeconds;
        job = std::move(work);
        active = true;
        tick();
    }

    void stop() {
        active = false;
        ++*generation;
    }

    bool running() const { return active; }

private:
    void tick() {
        job();
        if (!active) return;
        // The counter outlives the loop, so a run that comes due after the
        // loop stopped or ended does nothing.
        ula::runOnMainQueue(interval, false, [this, generation = generation, mine = *generation] {
            if (*generation == mine) tick();
        });
    }

    double interval = 0;
    std::function<void()> job;
    bool active = false;
    std::shared_ptr<std::uint64_t> generation = std::make_shared<std::uint64_t>(0);
};

} // namespace trovix::models::sheets
