#pragma once
// A number of bytes that values spread over many stores share in the process:
// a value takes its bytes before it is kept and gives them back when it goes.
// Any thread.

#include <atomic>
#include <cstddef>

namespace trovix::storage::internal {

class ByteBudget {
public:
    explicit constexpr ByteBudget(std::size_t most) : most(most) {}

    /// Takes `bytes`; false (nothing taken) when they don't fit.
    bool take(std::size_t bytes) {
        std::size_t inUse = used.load(std::memory_order_relaxed);
        do {
            if (bytes > most - inUse) return false;
        } while (!used.compare_exchange_weak(inUse, inUse + bytes, std::memory_order_relaxed));
        return true;
    }
    void giveBack(std::size_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t inUse() const { return used.load(std::memory_order_relaxed); }

private:
    const std::size_t most;
    std::atomic<std::size_t> used{0};
};

} // namespace trovix::storage::internal
