/*
 * Turns a focusedField change in the watched global state into a deferred keyboard focus request
 * for the stored table.
 */
#include "Trovix/ui/list/ListTableViewRef.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QTimer>

namespace trovix::ui::list {

ListTableViewRef& ListTableViewRef::shared() {
    static auto* holder = new ListTableViewRef;
    return *holder;
}

void ListTableViewRef::watch(state::GlobalStateViewModel& gs) {
    if (watched == &gs) return;
    disconnect(connection);
    watched = &gs;
    connection = connect(&gs, &state::GlobalStateViewModel::focusedFieldChanged, this, [this] { focusChanged(); });
}

void ListTableViewRef::focusChanged() {
    // The field is read again inside the deferred call, so a focus that moved elsewhere before
    // that turn leaves the table alone.
    QTimer::singleShot(0, this, [this] {
        if (!watched || watched->focusedField() != models::search::FocusedField::listView) return;
        if (table && table->window() && table->isVisible()) {
            table->window()->activateWindow();
            table->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace trovix::ui::list
