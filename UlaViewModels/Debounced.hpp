#pragma once
// Debounced<T>: passes on the last of a burst of values once no new value has
// come for a fixed delay, on the main executor.
//
// The value given at construction counts as the first input, so it is passed
// on after the delay unless a newer one replaces it. An input equal to the
// previous input is dropped and does not restart the delay. The delay is a
// timer of the shared scheduler (tests step it with a manual clock); the
// delivery then runs on the main executor. Destroying the object cancels a
// pending delivery.
//
// Main thread only (inputs, deliveries and destruction).

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ula::viewmodels {

template <class T, class Equal = std::equal_to<T>> class Debounced {
public:
    Debounced(double delaySeconds, T initial, std::function<void(const T&)> deliver)
        : delay(delaySeconds), shared(std::make_shared<Shared>(Shared{std::move(deliver), initial, 0})) {
        restart();
    }
    ~Debounced() {
        if (timer) scheduler->cancel(*timer);
    }
    Debounced(const Debounced&) = delete;
    Debounced& operator=(const Debounced&) = delete;

    void input(T value) {
        if (Equal{}(shared->last, value)) return;
        shared->last = std::move(value);
        restart();
    }

private:
    struct Shared {
        std::function<void(const T&)> deliver;
        T last;
        std::uint64_t generation;
    };

    void restart() {
        if (timer) scheduler->cancel(*timer);
        scheduler = &platform::Scheduler::shared();
        const std::uint64_t generation = ++shared->generation;
        std::weak_ptr<Shared> weak = shared;
        timer = scheduler->after(platform::seconds(delay), [weak, generation] {
            platform::mainExecutor().post([weak, generation] {
                auto s = weak.lock();
                if (s && s->generation == generation) s->deliver(s->last);
            });
        });
    }

    const double delay;
    const std::shared_ptr<Shared> shared;
    platform::Scheduler* scheduler = nullptr;
    std::optional<platform::Scheduler::TimerId> timer;
};

} // namespace ula::viewmodels
