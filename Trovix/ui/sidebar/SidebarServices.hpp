#pragma once
// What the sidebar needs besides the global state, handed in by the window
// that shows it. Empty parts leave their menu entries without effect.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::ui {

struct SidebarServices {
    /// The folder registry: failed cloud conversions are counted and retried
    /// through it. Null: the retry entry is never offered. Must outlive the sidebar.
    indexing::CoreManagerData* registry = nullptr;
    /// Opens the preferences window (on the tab the global state names).
    std::function<void()> showPreferences;
    /// Asks the user for files to add to an AI folder, with `message` as the
    /// prompt; nothing when cancelled. Empty: a file dialog.
    std::function<std::vector<std::filesystem::path>(const std::string& message)> chooseItems;
    /// Files dropped onto the sidebar but not onto a row (a folder to add, the
    /// pane's own drop). Empty: such drops are refused.
    std::function<void(const std::vector<std::filesystem::path>& dropped)> dropOnSidebar;
};

} // namespace trovix::ui
