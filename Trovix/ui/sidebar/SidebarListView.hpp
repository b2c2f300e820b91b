#pragma once
// SidebarListView — the sidebar's list of places: one row per entry of the
// global state's sidebar list, single selection bound to its
// selectedSidebarItem.
//
//   drag and drop   rows are reordered by dragging (not while a search is
//                   shown); files dropped onto a row are always taken as a
//                   copy, so the program they came from never deletes them;
//                   files dropped between rows go to the pane (dropOnSidebar)
//   Return          opens the rename field of the selected group header (not
//                   of a separator, not while a field is open); then it is
//                   the list's key, not the window's
//   Delete, Backspace  asks to remove the selected entry ("Remove Folder", ...)
//                   and removes it through the global state when confirmed
//   context menus   see SidebarContextMenu.hpp
//
// A header added with "Add New Group" opens its rename field once. Main thread.

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/sidebar/SidebarContextMenu.hpp"
#include "Trovix/ui/sidebar/SidebarServices.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QListView>

#include <memory>
#include <set>

namespace trovix::models::sidebar {
class AiFolderIntake;
}

namespace trovix::ui {

class SidebarItemDelegate;
class SidebarListModel;

class SidebarListView : public QListView {
    Q_OBJECT
public:
    /// Everything given must outlive the view.
    SidebarListView(state::GlobalStateViewModel& gs, const style::PimStyle& style, const SidebarServices& services,
                    models::sidebar::AiFolderIntake& intake, double fontSize, QWidget* parent = nullptr);
    ~SidebarListView() override;

    SidebarListModel& listModel() { return *model; }
    SidebarItemDelegate& itemDelegate() { return *delegate; }
    /// The menu the list shows for the row at `index`, its own menu for an
    /// invalid index.
    std::unique_ptr<QMenu> contextMenuFor(const QModelIndex& index);
    /// Asks to remove the entry at `row` (what Delete does for the selection).
    void confirmRemoval(int row);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    /// The selected entry's row, -1 when none or while a title is edited.
    int selectedRowForKeys() const;
    /// The selected group header's row when Return opens its rename, else -1.
    int renamableRow() const;
    void showSelectionOfState();
    void openNewHeaderEditors();
    void setDropTarget(std::optional<int> row);

    state::GlobalStateViewModel& gs;
    const SidebarServices& services;
    platform::SerialQueue menuCounts{"SidebarMenuCounts"}; // joined before the view's QObject goes
    SidebarMenuContext menuContext;
    std::unique_ptr<SidebarListModel> model;
    SidebarItemDelegate* delegate;
    bool showingState = false;   // the selection is being set from the global state
    std::set<ula::Uuid> openedNewHeaders;
};

} // namespace trovix::ui
