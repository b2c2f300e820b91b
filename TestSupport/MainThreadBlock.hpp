#pragma once
// Holds the main executor for a test: what is posted to it meanwhile runs,
// in order, once the block is released.

#include "Platform/Executor.hpp"

#include <future>
#include <memory>

namespace testsupport {

/// Keeps the main executor busy from construction until release() (or destruction).
class MainThreadBlock {
public:
    MainThreadBlock() {
        // The held task owns what it touches: it may still be inside
        // `set_value`, or not yet waiting, when this block is gone.
        const auto started = std::make_shared<std::promise<void>>();
        std::future<void> isStarted = started->get_future();
        platform::mainExecutor().post([started, released = released] {
            started->set_value();
            released.wait();
        });
        isStarted.wait();
    }
    ~MainThreadBlock() { release(); }
    MainThreadBlock(const MainThreadBlock&) = delete;
    MainThreadBlock& operator=(const MainThreadBlock&) = delete;

    void release() {
        if (!done) release_.set_value();
        done = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released = release_.get_future().share();
    bool done = false;
};

} // namespace testsupport
