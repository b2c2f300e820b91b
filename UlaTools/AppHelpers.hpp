#pragma once
// Application events and questions about other running applications.
//
// AppEventHandler::shared().applicationWillTerminate is the one place where the
// application announces that it is ending: the program entry sends it once,
// anyone may subscribe. Subscribers run on the sending thread, in subscription
// order, with no lock held, so they may subscribe or cancel themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ula {

/// An event without payload that never fails.
class EventSubject {
    struct State {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> handlers; // guarded by mutex
        std::uint64_t nextId = 1;                                                 // guarded by mutex
    };

public:
    /// Ends its subscription when cancelled or destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { cancel(); }
        void cancel();

    private:
        friend class EventSubject;
        Subscription(std::weak_ptr<State> state, std::uint64_t id) : state(std::move(state)), id(id) {}
        std::weak_ptr<State> state;
        std::uint64_t id = 0;
    };

    /// Calls `handler` for every later send() until the subscription ends. Any thread.
    [[nodiscard]] Subscription subscribe(std::function<void()> handler);
    /// Calls every current subscriber on this thread. Any thread.
    void send();

private:
    std::shared_ptr<State> state = std::make_shared<State>();
};

class AppEventHandler {
public:
    /// The process-wide instance, created on first use and kept for the life of the process.
    static AppEventHandler& shared();

    /// Sent once on the main thread while the application terminates.
    EventSubject applicationWillTerminate;
};

/// True when the frontmost application's name equals `name` exactly. Linux has
/// no process-wide notion of it below the window system: the views layer
/// installs a provider with setFrontmostApplicationProvider; without one the
/// answer is false. Main thread.
bool isFrontmostApplication(std::string_view name);
/// Installs (or, with an empty function, removes) the answer to "which
/// application is frontmost" (its name, or nothing).
void setFrontmostApplicationProvider(std::function<std::optional<std::string>()> provider);

/// True when a process of this user runs whose name equals `name` exactly (case
/// and all): its command name or the file name of its first argument. Any thread.
bool isApplicationRunning(std::string_view name);

/// The system's name as reports show it: PRETTY_NAME of /etc/os-release (or
/// /usr/lib/os-release), else the kernel's name and release, else "?".
std::string operatingSystemName();

} // namespace ula
