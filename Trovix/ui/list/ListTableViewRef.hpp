#pragma once
// ListTableViewRef — the process-wide holder of the one result table. The
// table stores itself here when it is made; the reference empties itself
// when the table goes. Readers (focus, the scan rows' actions, the remote
// control's geometry) must accept an empty reference.
//
// Focus: once watch() is given the global state, every change of its
// focusedField to listView gives the table keyboard focus one turn of the
// event loop later, when the table is still there and in a window. A change
// made while there is no table does nothing, also later when one appears.
// Main thread.

#include <QObject>
#include <QPointer>
#include <QTableView>

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::list {

class ListTableViewRef : public QObject {
    Q_OBJECT
public:
    static ListTableViewRef& shared();

    QTableView* tableView() const { return table.data(); }
    void setTableView(QTableView* view) { table = view; }
    /// Follows `gs`'s focusedField (one global state at a time).
    void watch(state::GlobalStateViewModel& gs);

private:
    ListTableViewRef() = default;
    void focusChanged();

    QPointer<QTableView> table;
    QPointer<state::GlobalStateViewModel> watched;
    QMetaObject::Connection connection;
};

} // namespace trovix::ui::list
