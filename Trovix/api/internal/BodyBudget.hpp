#pragma once
// BodyBudget — a bound on the bytes of request bodies in flight, from the
// moment a head announces one until its handler has answered. The server
// keeps one for the bodies it holds in memory and one for those it writes to
// temporary files, takes a hold for each body before reading it and refuses
// the request (503 with Retry-After) when the hold doesn't fit, so no number
// of clients sending at once can make it hold more than the bound.
//
// Any thread: the count is one atomic; a hold gives its bytes back when its
// last copy goes.

#include <atomic>
#include <cstddef>
#include <memory>

namespace trovix::api {

class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit(limit) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    /// A hold on `bytes` until it is destroyed; null when they don't fit
    /// beside the bodies in flight now (a body larger than the whole budget
    /// never fits). The budget must outlive its holds.
    std::shared_ptr<const void> reserve(std::size_t bytes);
    /// The bytes held now.
    std::size_t inFlight() const { return held.load(); }

private:
    const std::size_t limit;
    std::atomic<std::size_t> held{0};
};

} // namespace trovix::api
