/*
 * Drives the installer for the settings pane: both buttons run through one wrapper that turns an
 * installer error into the message, or else rereads the status.
 */
#include "Trovix/mcp/ClaudeDesktopPaneModel.hpp"

namespace trovix::mcp {

ClaudeDesktopPaneModel::ClaudeDesktopPaneModel(ClaudeDesktopInstaller installer, std::function<std::string()> token,
                                               std::function<int()> port)
    : installer(std::move(installer)), token(std::move(token)), port(std::move(port)) {
    refresh();
}

void ClaudeDesktopPaneModel::refresh() { shown = installer.isRegistered(token(), port()); }

void ClaudeDesktopPaneModel::install() {
    change([this] { installer.install(token(), port()); });
}

void ClaudeDesktopPaneModel::remove() {
    change([this] { installer.remove(); });
}

void ClaudeDesktopPaneModel::change(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClaudeDesktopError& e) {
        // The early return keeps the previous status on display, and the failure text is not
        // overwritten by the restart notice.
        note = e.what();
        return;
    }
    refresh();
    note = ClaudeDesktopInstaller::restartNotice;
}

} // namespace trovix::mcp
