#pragma once
// ClaudeDesktopPaneModel — the assistant client part of the integrations
// settings pane, without widgets: the status it shows, the message under it,
// and what its install and remove buttons do.
//
// The token comes from the API token vault (empty when none is stored) and the
// port is the running API server's, or the configured one while it is
// stopped; both are read at each call, so the status follows a new token or
// port at the next refresh. A failure shows the installer's text; a change
// that succeeded refreshes the status and asks the user to restart the
// client, which reads its configuration only when it starts.
//
// Not thread-safe: the pane's thread owns it.

#include "Trovix/mcp/ClaudeDesktopInstaller.hpp"

#include <functional>
#include <string>

namespace trovix::mcp {

class ClaudeDesktopPaneModel {
public:
    ClaudeDesktopPaneModel(ClaudeDesktopInstaller installer, std::function<std::string()> token,
                           std::function<int()> port);

    const ClaudeDesktopStatus& status() const { return shown; }
    /// The failure text or the restart notice; empty when there is nothing to say.
    const std::string& message() const { return note; }

    /// Reads the status again; clears nothing else.
    void refresh();
    void install();
    void remove();

private:
    void change(const std::function<void()>& action);

    ClaudeDesktopInstaller installer;
    std::function<std::string()> token;
    std::function<int()> port;
    ClaudeDesktopStatus shown;
    std::string note;
};

} // namespace trovix::mcp
