#include "Trovix/mcp/McpMainActorWatchdog.hpp"

#include "Platform/Shutdown.hpp"

#include <memory>
#include <thread>
#include <utility>

namespace trovix::mcp::McpMainActorWatchdog {
namespace {

/// The probing side of one watched call. Stops for good once cancelled (the
/// operation finished) or once it has delivered the blocked result.
class Watch : public std::enable_shared_from_this<Watch> {
public:
    Watch(platform::Scheduler& scheduler, platform::Duration checkEvery, Probe probe,
          std::shared_ptr<ResumeOnce<McpToolResult>> result)
        : scheduler(scheduler), checkEvery(checkEvery), probe(std::move(probe)), result(std::move(result)) {}

    void start() {
        std::lock_guard lock(mutex);
        scheduleLocked();
    }

    /// Delivers the operation's own result and stops probing; once the
    /// blocked result went out, does nothing. A failed result while the last
    /// probe missed may be the operation giving up on the held main thread
    /// itself (the window routes wait only so long): one more probe decides,
    /// and when the main thread still doesn't answer, the blocked result,
    /// which tells the user what to do, answers instead.
    void finish(McpToolResult finished) {
        bool confirm = false;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
            if (timer) scheduler.cancel(*timer);
            timer.reset();
            confirm = finished.isError && failures > 0;
        }
        if (!confirm) return result->resume(std::move(finished));
        probe([result = result, finished = std::move(finished)](bool responds) {
            result->resume(responds ? finished : blockedResult());
        });
    }

private:
    void scheduleLocked() {
        timer = scheduler.after(checkEvery, [self = shared_from_this()] { self->check(); });
    }

    void check() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            timer.reset();
        }
        probe([self = shared_from_this()](bool responds) { self->answered(responds); });
    }

    void answered(bool responds) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            failures = responds ? 0 : failures + 1;
            if (failures <= 1) return scheduleLocked();
            stopped = true;
        }
        result->resume(blockedResult());
    }

    platform::Scheduler& scheduler;
    const platform::Duration checkEvery;
    const Probe probe;
    const std::shared_ptr<ResumeOnce<McpToolResult>> result;
    std::mutex mutex;
    bool stopped = false;                             // guarded by mutex
    int failures = 0;                                 // guarded by mutex
    std::optional<platform::Scheduler::TimerId> timer; // guarded by mutex
};

/// One probe: the first of the main thread's start and the time limit answers.
struct ProbeState {
    explicit ProbeState(platform::Scheduler& scheduler, ProbeAnswer answer)
        : scheduler(scheduler), answer(std::move(answer)) {}

    void deliver(bool responds) {
        ProbeAnswer taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(answer);
            answer = nullptr;
        }
        if (taken) taken(responds);
    }

    platform::Scheduler& scheduler;
    std::mutex mutex;
    ProbeAnswer answer;                               // guarded by mutex; empty once delivered
    std::optional<platform::Scheduler::TimerId> timeout; // guarded by mutex
};

} // namespace

McpToolResult blockedResult() {
    return McpToolResult::failure("Trovix is waiting for an open window or dialog (for example \"Update available\"). "
                                  "Close it in the app, then call the tool again.");
}

McpToolResult run(bool watch, platform::Duration checkEvery, platform::Scheduler& scheduler, Probe mainActorResponds,
                  std::function<McpToolResult()> operation) {
    if (!watch) return operation();
    auto result = std::make_shared<ResumeOnce<McpToolResult>>();
    auto watcher = std::make_shared<Watch>(scheduler, checkEvery, std::move(mainActorResponds), result);
    watcher->start();
    platform::startProcessThread([operation = std::move(operation), result, watcher] {
        // The probing stops before the caller is woken: once it has its
        // answer, the scheduler (and whoever owns it) may be gone.
        watcher->finish(operation());
    });
    return result->wait();
}

void mainActorResponds(platform::Duration within, platform::Executor& mainExecutor, platform::Scheduler& scheduler,
                       ProbeAnswer answer) {
    auto state = std::make_shared<ProbeState>(scheduler, std::move(answer));
    {
        std::lock_guard lock(state->mutex);
        // A fired timeout forgets its timer, so a main thread that starts
        // late never touches the scheduler again: the call, and whoever owns
        // the scheduler, may be long gone by then.
        state->timeout = scheduler.after(within, [state] {
            {
                std::lock_guard lock(state->mutex);
                state->timeout.reset();
            }
            state->deliver(false);
        });
    }
    mainExecutor.post([state] {
        // The timer goes before the answer: whoever the answer wakes may end
        // the scheduler's life.
        std::optional<platform::Scheduler::TimerId> timeout;
        {
            std::lock_guard lock(state->mutex);
            timeout = std::exchange(state->timeout, std::nullopt);
        }
        if (timeout) state->scheduler.cancel(*timeout);
        state->deliver(true);
    });
}

} // namespace trovix::mcp::McpMainActorWatchdog
