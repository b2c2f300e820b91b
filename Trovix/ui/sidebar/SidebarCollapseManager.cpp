/*
 * Creates the shared manager on first use and stores a new value before signalling, so slots read
 * the new state.
 */
#include "Trovix/ui/sidebar/SidebarCollapseManager.hpp"

namespace trovix::ui {

SidebarCollapseManager& SidebarCollapseManager::shared() {
    static auto* manager = new SidebarCollapseManager; // lives for the process
    return *manager;
}

void SidebarCollapseManager::setCollapsed(bool value) {
    if (collapsed == value) return;
    collapsed = value;
    Q_EMIT isCollapsedChanged(collapsed);
}

} // namespace trovix::ui
