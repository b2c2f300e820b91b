#pragma once
// The search-scope list, shown in the sidebar while a search runs: one row
// per place a search can cover (the global state's sidebarItemsSearch:
// folders, AI folders, the Apple Mail source), each with a check box that is
// checked while the place is in the search scope
// (searchParameters().rootFolderUrlStrings, stored by the global state).
//
// A click anywhere on a row, or Space on the current row, toggles it: the
// place's path (the mail source's identifier) goes into the scope or out of
// it, and the search runs again. A row without a record shows "n/a" and never
// changes the scope. Its only context menu entry is "Cancel Search".
// Main thread.

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>

#include <memory>

namespace trovix::ui {

class SidebarSearchScopeModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SidebarSearchScopeModel(state::GlobalStateViewModel& gs, QObject* parent = nullptr);

    /// Puts the row's place into the scope or takes it out, and runs the search.
    void toggle(int row);
    /// The symbol every row shows.
    void setRowIcon(const QIcon& icon) { rowIcon = icon; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    state::GlobalStateViewModel& gs;
    QIcon rowIcon;
};

class SidebarSearchItemsListView : public QListView {
    Q_OBJECT
public:
    SidebarSearchItemsListView(state::GlobalStateViewModel& gs, const style::PimStyle& style, double fontSize,
                               QWidget* parent = nullptr);

    SidebarSearchScopeModel& scopeModel() { return *model; }
    std::unique_ptr<QMenu> contextMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    state::GlobalStateViewModel& gs;
    const style::PimStyle& style;
    std::unique_ptr<SidebarSearchScopeModel> model;
};

} // namespace trovix::ui
