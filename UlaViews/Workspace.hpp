#pragma once
// Workspace: questions about other running applications, and a way to hear
// when the active application changes.
//
// Below the window system Linux has no notion of a frontmost application. This
// application learns only when it becomes active or inactive itself, so that is
// what observeActivation() hears, and installFrontmostApplicationProvider()
// answers "which application is frontmost" with this application's display
// name while it is active and nothing otherwise. Main thread.

#include <functional>
#include <string>
#include <string_view>

namespace ula::views {

class Workspace {
public:
    Workspace() = default;

    /// ula::isFrontmostApplication(named).
    bool isFrontmostApplication(std::string_view named) const;
    /// ula::isApplicationRunning(named).
    bool isApplicationRunning(std::string_view named) const;
    /// On every change of this application's activation state calls `handler`
    /// with isFrontmostApplication(ofApplicationNamed), on the main thread. The
    /// registration lasts as long as the application object; nothing removes it.
    /// Without an application object there is nothing to observe.
    void observeActivation(std::string ofApplicationNamed, std::function<void(bool)> handler);
};

/// Makes ula::isFrontmostApplication answer from the window system: this
/// application's display name while it is the active application.
void installFrontmostApplicationProvider();

} // namespace ula::views
