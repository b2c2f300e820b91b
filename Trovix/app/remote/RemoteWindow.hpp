#pragma once
// The running window layer as the remote control of the local API sees it,
// and the one way a request thread reaches it.
//
// Threads: a RemoteWindow is read and changed on the main thread only.
// RemoteWindowAccess::onMain may be called from any thread (the API server's
// request tasks): it hands one step to the main executor and waits for it,
// bounded by a time limit, so a busy or ended event loop gives an answer
// (nothing) instead of a hung request. A step runs as one piece of main-thread
// work: it must not wait, and it copies what the reply needs into a plain
// value before it returns.
//
// Lifetime: the program attaches the window after the window layer has made
// its panes and detaches it (on the main thread) before the window layer
// goes; a step posted after that finds no window and gives nothing.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace trovix::models::search {
class ListSearchViewModel;
}

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::app::window {
class PaneModels;
class WidgetShellViews;
} // namespace trovix::app::window

namespace trovix::app::remote {

/// The application's shared view models and its window layer.
struct RemoteWindow {
    state::GlobalStateViewModel& gs;
    /// The search results.
    models::search::ListSearchViewModel& searchList;
    /// The folder list, the preview, the transcript's hits, the search filter.
    app::window::PaneModels& panes;
    /// The main window, the menus and the sheets.
    app::window::WidgetShellViews& views;
};

/// Main thread. Runs the window's timed steps that are still due from an
/// earlier action (the end of a search) at once, so a request acts on, and
/// reports, the state they leave rather than racing them.
void finishDueWindowSteps(RemoteWindow& window);

class RemoteWindowAccess {
public:
    /// How long a request waits for the main thread to run its step.
    static constexpr std::chrono::milliseconds defaultLimit{10'000};

    explicit RemoteWindowAccess(platform::Executor& mainExecutor, platform::Duration limit = defaultLimit)
        : mainExecutor(mainExecutor), limit(limit) {}
    RemoteWindowAccess(const RemoteWindowAccess&) = delete;
    RemoteWindowAccess& operator=(const RemoteWindowAccess&) = delete;

    /// Main thread. `window`'s objects must live until detach().
    void attach(const RemoteWindow& window) { attached.emplace(window); }
    /// Main thread.
    void detach() { attached.reset(); }

    /// Runs `step(window)` on the main thread and returns its result; nothing
    /// when no window is attached or the main thread did not run the step
    /// within the time limit (it is then dropped unrun or its result is
    /// thrown away). On the main thread itself the step runs at once.
    template <class Step> auto onMain(Step step) const -> std::optional<std::invoke_result_t<Step&, RemoteWindow&>> {
        using Result = std::invoke_result_t<Step&, RemoteWindow&>;
        if (mainExecutor.isCurrent()) {
            if (!attached) return std::nullopt;
            RemoteWindow window = *attached;
            finishDueWindowSteps(window);
            return std::optional<Result>(step(window));
        }
        struct Shared {
            std::mutex mutex;
            std::condition_variable ready;
            bool done = false;
            bool abandoned = false;
            std::optional<Result> result;
        };
        auto shared = std::make_shared<Shared>();
        mainExecutor.post([this, shared, step = std::move(step)]() mutable {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->abandoned) return; // the request answered already: `this` may be gone
            }
            std::optional<Result> result;
            if (attached) {
                RemoteWindow window = *attached;
                finishDueWindowSteps(window);
                result.emplace(step(window));
            }
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done = true;
            shared->ready.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->ready.wait_for(lock, limit, [&] { return shared->done; })) {
            shared->abandoned = true;
            return std::nullopt;
        }
        return std::move(shared->result);
    }

private:
    platform::Executor& mainExecutor;
    platform::Duration limit;
    /// Main thread only.
    std::optional<RemoteWindow> attached;
};

/// How often a request that waits for the window looks at it.
inline constexpr std::chrono::milliseconds windowPollInterval{50};

/// Runs `probe` in one main-thread step every windowPollInterval until it
/// gives a value or `deadline` (on the shared scheduler's clock) has passed;
/// it runs at least once. The result is the probe's last answer (empty: the
/// time ran out), or nothing when the window did not answer. Not on the main
/// thread: it sleeps between its checks.
template <class Probe>
auto pollWindow(const RemoteWindowAccess& access, platform::Instant deadline, Probe probe)
    -> std::optional<std::invoke_result_t<Probe&, RemoteWindow&>> {
    const platform::Clock& clock = platform::Scheduler::shared().clock();
    for (;;) {
        auto seen = access.onMain(probe);
        if (!seen || *seen || clock.now() >= deadline) return seen;
        std::this_thread::sleep_for(windowPollInterval);
    }
}

} // namespace trovix::app::remote
