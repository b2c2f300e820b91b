#pragma once
// The sidebar's context menus, built anew each time one is shown:
//
//   an entry's menu     Jump to Root Folder, Connect folder to Mobile App (folders
//                       and AI folders), Show in File Manager (not for the pseudo
//                       entries), Retry Failed Cloud Items (n) (searchable folders
//                       with n >= 1 failed conversions; it appears once the
//                       count, made in the background, has come), then the
//                       remove entry
//   an AI folder's      Add Files for Automatic Processing, AI Folder Setup,
//                       a divider, then the entry's menu
//   a group header's    "Group" (a title), Rename, Remove, Add New Group, Add Seperator
//   the list's          Add Folder, Add New Group, Add Seperator, and Enable Apple
//                       Mail while the mail source is off
//
// Every action goes to the global state (which stores the list), the folder
// registry, the file manager or the AI folder intake. Main thread.

#include "Platform/Executor.hpp"
#include "Trovix/models/sidebar/AiFolderIntake.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/sidebar/SidebarServices.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QMenu>

#include <functional>

namespace trovix::ui {

struct SidebarMenuContext {
    state::GlobalStateViewModel& gs;
    const SidebarServices& services;
    models::sidebar::AiFolderIntake& intake;
    const style::PimStyle& style;
    /// Where the failed cloud conversions are counted and retried, off the
    /// main thread; the count reaches the menu through `owner`'s event loop turn.
    platform::SerialQueue& counts;
    QObject& owner;
};

/// Seconds between clearing the selection and selecting the entry again
/// (Jump to Root Folder), so everything that follows it loads afresh.
inline constexpr double jumpToRootReselectSeconds = 0.25;

void addSidebarItemMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context);
void addAiFolderMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context);
/// `rename` opens the header's inline field.
void addGroupHeaderMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context,
                        std::function<void()> rename);
void addSidebarListMenu(QMenu& menu, const SidebarMenuContext& context);

/// A new group header: the empty title opening in rename mode, or a separator.
models::sidebar::SidebarItem makeGroupHeader(const std::string& title, bool editMode);

} // namespace trovix::ui
