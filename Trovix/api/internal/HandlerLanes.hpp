#pragma once
// HandlerLanes — the handler threads of the server, in one pool per route
// lane (RouteLane), so that routes that wait never take the threads that
// health, info and the other short requests need:
//   quick    every route not in another lane, and /mcp
//   window   the application's window routes, which wait for its main thread
//   search   searches and exports
// A request from the network waits in its route's lane without holding a
// thread of another lane. A handler that calls a route of a waiting lane in
// process (the MCP tools call the API's routes so) waits for it there; at
// most half the quick threads wait so at once, and further such calls are
// refused at once, so the rest of the quick lane stays free.
//
// Each lane is a worker pool (platform::WorkerPool): jobs run in submission
// order on the first free thread, threads start as requests need them and
// end again when the lane has been idle a while, and a thread the system
// refuses leaves the lane with fewer threads, not the server without one.
//
// Any thread. stop() ends every lane: queued jobs are dropped, and a caller
// waiting for a dropped job is refused.

#include "Platform/WorkerPool.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace trovix::api {

struct HandlerLaneSizes {
    std::size_t quick = 16;
    std::size_t window = 4;
    std::size_t search = 4;
};

class HandlerLanes {
public:
    explicit HandlerLanes(HandlerLaneSizes sizes);
    HandlerLanes(const HandlerLanes&) = delete;
    HandlerLanes& operator=(const HandlerLanes&) = delete;

    /// Queues `job` in `lane`; dropped after stop().
    void post(RouteLane lane, std::function<void()> job);
    /// The answer of `call` run in `lane`, waited for here. Runs it on this
    /// thread when `lane` is quick or this thread already runs in a waiting
    /// lane. Nothing when too many callers wait already or the lanes stop.
    std::optional<ApiResponse> runInLane(RouteLane lane, const std::function<ApiResponse()>& call);
    /// Waits for running jobs, drops queued ones, ends the threads: the
    /// waiting lanes first, so no quick handler keeps waiting for them.
    void stop();

private:
    platform::WorkerPool& poolOf(RouteLane lane);

    platform::WorkerPool quick;
    platform::WorkerPool window;
    platform::WorkerPool search;
    const std::size_t maxWaitingCallers;
    std::mutex mutex;
    std::size_t waitingCallers = 0; // guarded by mutex
};

/// The 503 of a call refused by HandlerLanes::runInLane.
ApiResponse laneBusy(RouteLane lane);

} // namespace trovix::api
