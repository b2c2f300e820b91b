/*
 * Shows the places a search can cover as a check list and turns clicks and keys into changes of
 * the search scope. The model stores neither rows nor check marks: it reads both from the global
 * state whenever the view asks, and two signals of that state tell it when the view must ask
 * again. A click and the Space key both end in toggle, which writes the new scope to the state and
 * starts the search, so a check mark changes only by way of the state.
 */
#include "Trovix/ui/sidebar/SidebarSearchItemsListView.hpp"

#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace trovix::ui {

SidebarSearchScopeModel::SidebarSearchScopeModel(state::GlobalStateViewModel& gs, QObject* parent)
    : QAbstractListModel(parent), gs(gs) {
    // Rows are mere positions in the state's list, so a change of that list can shift them; the
    // reset makes the view drop its old indexes.
    connect(&gs, &state::GlobalStateViewModel::sidebarItemsSearchChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, [this] {
        // A new scope alters check marks only, so the rows are kept. An empty list has no first or
        // last index to report, hence the test.
        if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    });
}

void SidebarSearchScopeModel::toggle(int row) {
    // Guards the cast to an unsigned position below: the row -1 of an invalid index would turn
    // into a huge one.
    if (row < 0 || row >= rowCount()) return;
    const auto& entry = gs.sidebarItemsSearch()[static_cast<std::size_t>(row)];
    if (!entry.pimItem) return;
    // Works on a copy, so the search parameters other than the scope go back as they were.
    auto parameters = gs.currentSearchParameters();
    auto& scope = parameters.rootFolderUrlStrings;
    const auto& place = entry.pimItem->urlString();
    // erase returns how many entries it removed: 1 means the place was in the scope and is now
    // out, 0 means it was not and has to go in. Toggling A in {A, B} leaves {B}; toggling it again
    // restores {A, B}.
    if (!scope.erase(place)) scope.insert(place);
    // Stored before the run, because runSearch is given no parameters here.
    gs.setSearchParameters(parameters);
    gs.runSearch();
}

int SidebarSearchScopeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(gs.sidebarItemsSearch().size());
}

QVariant SidebarSearchScopeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = gs.sidebarItemsSearch()[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return entry.pimItem ? QString::fromStdString(entry.pimItem->fileName()) : QString("n/a");
    case Qt::ToolTipRole: return entry.pimItem ? QString::fromStdString(entry.pimItem->urlString()) : QString();
    case Qt::DecorationRole: return rowIcon;
    case Qt::CheckStateRole: {
        const bool inScope =
            entry.pimItem && gs.currentSearchParameters().rootFolderUrlStrings.contains(entry.pimItem->urlString());
        return inScope ? Qt::Checked : Qt::Unchecked;
    }
    default: return {};
    }
}

Qt::ItemFlags SidebarSearchScopeModel::flags(const QModelIndex& index) const {
    // Not user-checkable: the view toggles on a click anywhere on the row, the
    // box included, and a second toggle by the box itself would undo it.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

SidebarSearchItemsListView::SidebarSearchItemsListView(state::GlobalStateViewModel& gs, const style::PimStyle& style,
                                                       double fontSize, QWidget* parent)
    : QListView(parent), gs(gs), style(style), model(std::make_unique<SidebarSearchScopeModel>(gs)) {
    setObjectName("SidebarSearchItemsListView");
    model->setRowIcon(ula::views::symbolIcon("folder", QPalette::WindowText));
    setModel(model.get());
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(static_cast<int>(fontSize + 3), static_cast<int>(fontSize + 3)));
    setSpacing(2);
    setViewportMargins(6, 0, 6, 0);
    viewport()->setAutoFillBackground(false);
    QFont font;
    // Adding 0.5 before the cast rounds to the nearest pixel: 12.6 becomes 13, where the cast
    // alone would give 12.
    font.setPixelSize(static_cast<int>(fontSize + 0.5));
    setFont(font);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { model->toggle(index.row()); });
}

void SidebarSearchItemsListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        model->toggle(currentIndex().row());
        return event->accept();
    }
    QListView::keyPressEvent(event);
}

std::unique_ptr<QMenu> SidebarSearchItemsListView::contextMenu() {
    auto menu = std::make_unique<QMenu>();
    auto* cancel = menu->addAction(ula::views::symbolIcon("xmark.circle", QPalette::WindowText), "Cancel Search");
    connect(cancel, &QAction::triggered, menu.get(), [this] { gs.cancelSearch(); });
    return menu;
}

void SidebarSearchItemsListView::contextMenuEvent(QContextMenuEvent* event) {
    // exec returns once the menu is closed, so the temporary that owns the menu lives until then
    // and is deleted at the end of the statement.
    contextMenu()->exec(event->globalPos());
}

} // namespace trovix::ui
