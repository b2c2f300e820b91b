#pragma once
// McpMainActorWatchdog — runs a tool call that may need the main thread while
// a probe checks, every `checkEvery`, whether the main thread still answers.
// When two probes in a row fail (a modal window holds the main thread), the
// call is answered at once with blockedResult(), asking the user to close the
// window; the tool itself keeps running and its late result is dropped.
//
// With checkEvery 5 s and a probe limit of 2 s, a blocked call is answered
// after about 14 s at the earliest; a failed probe followed by a good one
// starts the count again. An operation that fails on its own while the last
// probe went unanswered (a window route that stopped waiting for the main
// thread) gets one more probe: if that goes unanswered too, blockedResult()
// answers instead, since it tells the user what to close. Timers run on the
// given scheduler, so tests step time with a manual clock.
//
// Threads: a watched operation runs on a thread of its own (detached: it may
// outlive the call, so it must own what it uses); the caller waits on a
// ResumeOnce; probes run from scheduler timers and the main executor.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/mcp/McpTools.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace trovix::mcp {

/// A value that is delivered at most once, by whichever party comes first.
template <class T> class ResumeOnce {
public:
    /// Delivers `v` unless a value was delivered before; then does nothing.
    void resume(T v) {
        {
            std::lock_guard lock(mutex);
            if (value) return;
            value = std::move(v);
        }
        delivered.notify_all();
    }
    /// Waits for the delivered value.
    T wait() {
        std::unique_lock lock(mutex);
        delivered.wait(lock, [this] { return value.has_value(); });
        return *value;
    }

private:
    std::mutex mutex;
    std::condition_variable delivered;
    std::optional<T> value; // guarded by mutex
};

namespace McpMainActorWatchdog {

/// Receives a probe's answer, exactly once, on any thread.
using ProbeAnswer = std::function<void(bool responds)>;
/// Starts a probe of the main thread; answers through the callback.
using Probe = std::function<void(ProbeAnswer answer)>;

/// The answer to a call whose main thread stays blocked.
McpToolResult blockedResult();

/// Runs `operation` (which must not throw). Without `watch` it runs on the
/// calling thread and nothing else happens; with it, see the file comment.
McpToolResult run(bool watch, platform::Duration checkEvery, platform::Scheduler& scheduler, Probe mainActorResponds,
                  std::function<McpToolResult()> operation);

/// Answers true when work posted to `mainExecutor` starts within `within`,
/// else false (a late start still runs, its answer is dropped). Returns at once.
void mainActorResponds(platform::Duration within, platform::Executor& mainExecutor, platform::Scheduler& scheduler,
                       ProbeAnswer answer);

} // namespace McpMainActorWatchdog

} // namespace trovix::mcp
