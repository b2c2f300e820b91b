#include "Trovix/api/internal/HandlerLanes.hpp"

#include "Trovix/api/server/ApiLog.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>

namespace trovix::api {
namespace {

/// The lanes and lane whose job this thread runs; nothing outside the pools.
struct CurrentLane {
    const HandlerLanes* lanes = nullptr;
    RouteLane lane = RouteLane::quick;
};
thread_local CurrentLane current;

platform::WorkerPool::Options laneOptions(const char* label, std::size_t threads) {
    platform::WorkerPool::Options options;
    options.label = label;
    options.workers = static_cast<std::int64_t>(threads);
    options.log = [](std::string_view line) { apiLog(line); };
    return options;
}

} // namespace

HandlerLanes::HandlerLanes(HandlerLaneSizes sizes)
    : quick(laneOptions("api quick", sizes.quick)), window(laneOptions("api window", sizes.window)),
      search(laneOptions("api search", sizes.search)),
      maxWaitingCallers(std::max<std::size_t>(1, sizes.quick / 2)) {}

platform::WorkerPool& HandlerLanes::poolOf(RouteLane lane) {
    switch (lane) {
    case RouteLane::quick:
        return quick;
    case RouteLane::window:
        return window;
    case RouteLane::search:
        return search;
    }
    std::abort();
}

void HandlerLanes::post(RouteLane lane, std::function<void()> job) {
    poolOf(lane).post([this, lane, job = std::move(job)] {
        current = CurrentLane{this, lane};
        job();
    });
}

std::optional<ApiResponse> HandlerLanes::runInLane(RouteLane lane, const std::function<ApiResponse()>& call) {
    if (lane == RouteLane::quick || (current.lanes == this && current.lane != RouteLane::quick)) return call();
    {
        std::lock_guard lock(mutex);
        if (waitingCallers >= maxWaitingCallers) return std::nullopt;
        ++waitingCallers;
    }
    struct Waiting {
        HandlerLanes& lanes;
        ~Waiting() {
            std::lock_guard lock(lanes.mutex);
            --lanes.waitingCallers;
        }
    } waiting{*this};
    // A job dropped unrun destroys the task, which breaks the promise.
    auto task = std::make_shared<std::packaged_task<ApiResponse()>>(call);
    auto answer = task->get_future();
    post(lane, [task] { (*task)(); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

void HandlerLanes::stop() {
    window.stop();
    search.stop();
    quick.stop();
}

ApiResponse laneBusy(RouteLane lane) {
    switch (lane) {
    case RouteLane::window:
        return ApiResponse::error(503, "service_unavailable",
                                  "Too many requests are waiting for the application window; try again shortly");
    case RouteLane::search:
        return ApiResponse::error(503, "service_unavailable",
                                  "Too many searches are running at once; try again shortly");
    case RouteLane::quick:
        return ApiResponse::error(503, "service_unavailable", "The server is stopping");
    }
    std::abort();
}

} // namespace trovix::api
