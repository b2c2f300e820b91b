#pragma once
// A context menu that a view makes for one right-click and runs where it was
// asked for. The menu runs an event loop of its own, in which its parent (a
// page that is replaced meanwhile, say) may be deleted and the menu with it;
// execContextMenu then leaves it be instead of deleting it a second time.
// Main thread.

#include <QMenu>
#include <QPoint>

#include <memory>

namespace ula::views {

/// Runs `menu` at `at` (global coordinates) until it closes, then deletes it
/// unless its parent already did.
void execContextMenu(std::unique_ptr<QMenu> menu, const QPoint& at);

} // namespace ula::views
