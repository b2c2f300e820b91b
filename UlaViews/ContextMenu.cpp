#include "UlaViews/ContextMenu.hpp"

#include <QPointer>

namespace ula::views {

void execContextMenu(std::unique_ptr<QMenu> menu, const QPoint& at) {
    if (!menu) return;
    const QPointer<QMenu> open(menu.get());
    menu->exec(at);
    if (!open) (void)menu.release(); // deleted with its parent while it ran
}

} // namespace ula::views
