/*
 * Ties a Qt list view to the selected entry of the global state and routes keys, menus and drags
 * to the model, the state or the pane. Selection runs both ways: a click writes to the state, and
 * a change of the state is shown in the view, with showingState keeping the second from setting
 * off the first. Each model reset clears the view's selection, so it is put back from the state,
 * and headers in edit mode then get their editor. Drags part at isExternalFileDrag: the list's own
 * rows take Qt's path, files from outside are handled here.
 */
#include "Trovix/ui/sidebar/SidebarListView.hpp"

#include "Trovix/ui/sidebar/SidebarItemDelegate.hpp"
#include "Trovix/ui/sidebar/SidebarListModel.hpp"
#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"
#include "UlaTools/Alerts.hpp"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>

namespace trovix::ui {

namespace {

// The row format outweighs URLs, in line with canDropMimeData, so such a drag stays a reorder.
// Null data counts as not external.
bool isExternalFileDrag(const QMimeData* data) {
    return data && data->hasUrls() && !data->hasFormat(SidebarListModel::rowsMimeType);
}

} // namespace

// Members are built in the header's order, not the order written here: menuCounts comes before the
// menuContext that takes it, and the model before the delegate that refers to it.
SidebarListView::SidebarListView(state::GlobalStateViewModel& gs, const style::PimStyle& style,
                                 const SidebarServices& services, models::sidebar::AiFolderIntake& intake,
                                 double fontSize, QWidget* parent)
    : QListView(parent), gs(gs), services(services), menuContext{gs, services, intake, style, menuCounts, *this},
      model(std::make_unique<SidebarListModel>(gs, intake)),
      delegate(new SidebarItemDelegate(gs, *model, style, fontSize, this)) {
    setObjectName("SidebarListView");
    setAccessibleName(tr("Folders"));
    setModel(model.get());
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editors open only through the edit() calls in this code: Return, the header menu and new
    // headers. Double clicks and typing start none.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setFrameShape(QFrame::NoFrame);
    // Rows differ in height, hidden ones having none, so Qt must not measure one row and apply its
    // size to all.
    setUniformItemSizes(false);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);

    // Must follow setModel, which creates the selection model connected here.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (showingState) return;
        const auto rows = selectionModel()->selectedRows();
        if (rows.isEmpty()) return; // a cleared selection stays a matter of the state
        // Spelled this->gs because plain gs would name the constructor's parameter, which the
        // lambda does not capture.
        this->gs.setSelectedSidebarItem(model->item(rows.first().row()));
    });
    connect(&gs, &state::GlobalStateViewModel::selectedSidebarItemChanged, this, [this] {
        showSelectionOfState();
        viewport()->update();
    });
    // Connected after setModel, so the view's own reset handling runs first and does not wipe the
    // selection put back here.
    connect(model.get(), &QAbstractItemModel::modelReset, this, [this] {
        showSelectionOfState();
        openNewHeaderEditors();
    });
    // Entries already listed at construction send no signal, so both steps are run once by hand.
    showSelectionOfState();
    openNewHeaderEditors();
}

// Detaches the model while the members still exist, so a closing editor finds the delegate and the
// state alive. The model member is destroyed before the QListView base.
SidebarListView::~SidebarListView() {
    // The editor's end reaches the global state through the delegate.
    setModel(nullptr);
}

// The flag works because selectionChanged is emitted within these calls; without it, showing the
// state's entry would write it back to the state. A selected entry that is not listed clears the
// view but leaves the state as it is.
void SidebarListView::showSelectionOfState() {
    showingState = true;
    const auto& selected = gs.selectedSidebarItem();
    const auto row = selected ? model->rowOf(*selected) : std::nullopt;
    if (row)
        selectionModel()->setCurrentIndex(model->index(*row), QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clear();
    showingState = false;
}

void SidebarListView::openNewHeaderEditors() {
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto& entry = model->item(row);
        if (entry.sidebarItemType != models::sidebar::SidebarItemTypes::groupHeader || !entry.editMode) continue;
        // insert reports false for an id seen before. This runs after every reset, so without the
        // set a header still in edit mode would have its editor opened again and again.
        if (!openedNewHeaders.insert(entry.id).second) continue;
        // After the reset has settled in the view.
        QMetaObject::invokeMethod(
            this,
            [view = QPointer(this), id = entry.id] {
                if (!view) return;
                for (int r = 0; r < view->model->rowCount(); ++r)
                    if (view->model->item(r).id == id) view->edit(view->model->index(r));
            },
            Qt::QueuedConnection);
    }
}

void SidebarListView::confirmRemoval(int row) {
    // Covers -1 and a row that has dropped off the end since the key press was queued.
    if (row < 0 || row >= model->rowCount()) return;
    // Copied because the answer may come after the list has changed; the removal then names the
    // entry, not a row number.
    const auto entry = model->item(row);
    const auto message = removalMessage(entry);
    ula::showConfirmationAlert(message, removalInformativeText(entry), ula::AlertStyle::warning, message,
                               SidebarTexts::cancel, true,
                               [state = QPointer(&gs), entry] {
                                   if (state) state->removeSidebarItem(entry);
                               },
                               {});
}

// An entry that is selected but no longer listed gives -1 as well.
int SidebarListView::selectedRowForKeys() const {
    const auto& selected = gs.selectedSidebarItem();
    if (!selected || gs.isEditingSidebarGroup()) return -1;
    return model->rowOf(*selected).value_or(-1);
}

int SidebarListView::renamableRow() const {
    const int row = selectedRowForKeys();
    if (row < 0) return -1;
    // Safe to dereference: a row of 0 or more means there is a selected entry. A header with no
    // title at all also passes the test below, since an empty optional differs from "-".
    const auto& selected = *gs.selectedSidebarItem();
    return selected.sidebarItemType == models::sidebar::SidebarItemTypes::groupHeader && selected.groupTitle != "-"
               ? row
               : -1;
}

bool SidebarListView::event(QEvent* event) {
    // Return on a group header is the list's own key (the rename), not the
    // window's (reveal in the file manager).
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key as an ordinary press, and keyPressEvent
        // then opens the editor. The keypad modifier is masked out so that the keypad's Enter
        // counts; Shift or Ctrl with Return leaves the key to the window.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier) && renamableRow() >= 0) {
            event->accept();
            return true;
        }
    }
    return QListView::event(event);
}

void SidebarListView::keyPressEvent(QKeyEvent* event) {
    const int row = selectedRowForKeys();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const int header = renamableRow(); header >= 0) {
            edit(model->index(header));
            return event->accept();
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Ignoring the event passes the key on to the parent widget.
        if (row < 0) return event->ignore();
        // Queued so that the key event is finished before the alert appears; the QPointer covers a
        // view destroyed in between.
        QMetaObject::invokeMethod(
            this, [view = QPointer(this), row] { if (view) view->confirmRemoval(row); }, Qt::QueuedConnection);
        return event->accept();
    default: break;
    }
    QListView::keyPressEvent(event);
}

std::unique_ptr<QMenu> SidebarListView::contextMenuFor(const QModelIndex& index) {
    auto menu = std::make_unique<QMenu>();
    // A hidden row is treated like the empty area, so its entry offers no menu of its own.
    if (!index.isValid() || model->isHiddenRow(index.row())) {
        addSidebarListMenu(*menu, menuContext);
        return menu;
    }
    const auto entry = model->item(index.row());
    switch (entry.sidebarItemType) {
    case models::sidebar::SidebarItemTypes::groupHeader:
    case models::sidebar::SidebarItemTypes::none:
        // The menu action looks the entry up again by value: if it was changed or removed while
        // the menu was open, no editor starts.
        addGroupHeaderMenu(*menu, entry, menuContext, [view = QPointer(this), entry] {
            if (!view) return;
            if (const auto row = view->model->rowOf(entry)) view->edit(view->model->index(*row));
        });
        break;
    case models::sidebar::SidebarItemTypes::aiFolderPimItem:
        addAiFolderMenu(*menu, entry, menuContext);
        break;
    case models::sidebar::SidebarItemTypes::searchableFolderPimItem:
    case models::sidebar::SidebarItemTypes::shortcut:
    case models::sidebar::SidebarItemTypes::scannedFiles:
    case models::sidebar::SidebarItemTypes::appleMailSource:
        addSidebarItemMenu(*menu, entry, menuContext);
        break;
    }
    return menu;
}

void SidebarListView::contextMenuEvent(QContextMenuEvent* event) {
    const auto menu = contextMenuFor(indexAt(event->pos()));
    // exec returns only when the menu has closed, so the local owner keeps it alive long enough.
    menu->exec(event->globalPos());
}

void SidebarListView::setDropTarget(std::optional<int> row) {
    // Move events arrive in quick succession; repainting is needed only when the marked row
    // changes.
    if (delegate->dropTargetRow() == row) return;
    delegate->setDropTargetRow(row);
    viewport()->update();
}

void SidebarListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!isExternalFileDrag(event->mimeData())) return QListView::dragEnterEvent(event);
    // Accepted wherever the pointer enters, because Qt sends no move events after a refused enter.
    // dragMoveEvent then decides for each position.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void SidebarListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!isExternalFileDrag(event->mimeData())) return QListView::dragMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Row and column -1 with the index as parent is Qt's form for "onto this row", which
    // canDropMimeData asks for with row < 0.
    const bool onRow =
        index.isValid() && model->canDropMimeData(event->mimeData(), Qt::CopyAction, -1, -1, index);
    setDropTarget(onRow ? std::optional(index.row()) : std::nullopt);
    event->setDropAction(Qt::CopyAction);
    // Empty space takes files only if dropOnSidebar is set. A row without a pimItem refuses them
    // rather than passing them to the pane.
    if (onRow || (!index.isValid() && services.dropOnSidebar))
        event->accept();
    else
        event->ignore();
}

void SidebarListView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTarget(std::nullopt);
    QListView::dragLeaveEvent(event);
}

void SidebarListView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the mark has to be cleared here too.
    setDropTarget(std::nullopt);
    // For the list's own rows QAbstractItemView's version is called directly, past QListView's,
    // which has its own handling of moves within the list.
    if (!isExternalFileDrag(event->mimeData())) {
        // The list's own rows: the model moves them through the global state.
        if (event->source() == this) return QAbstractItemView::dropEvent(event);
        // Reached by rows dragged from another view and by data without URLs.
        return event->ignore();
    }
    // Files are copied, never moved: a move would let their program delete
    // the originals once the drop is accepted.
    const QModelIndex index = indexAt(event->position().toPoint());
    event->setDropAction(Qt::CopyAction);
    // The pane gets local paths only, so the vector is empty when all the URLs are remote.
    if (!index.isValid() && services.dropOnSidebar) {
        std::vector<std::filesystem::path> dropped;
        for (const auto& url : event->mimeData()->urls())
            if (url.isLocalFile()) dropped.emplace_back(url.toLocalFile().toStdString());
        services.dropOnSidebar(dropped);
        return event->accept();
    }
    // Also true when the model answered with an alert instead of taking the files.
    if (index.isValid() && model->dropMimeData(event->mimeData(), Qt::CopyAction, -1, -1, index))
        event->accept();
    else
        event->ignore();
}

} // namespace trovix::ui
