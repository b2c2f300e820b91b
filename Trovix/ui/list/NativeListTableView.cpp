/*
 * Shows the model's rows with heights of their own and carries selection, keys, clicks and menus
 * between the table and the callbacks in Actions. Data comes in through update(), which refreshes
 * the model, then applies the bound selection, then scrolls. User input goes out through
 * selectionDidChange() and the event handlers, which look the item up in the model by row. The
 * flag updatingSelection separates the two directions: while it is set, a selection change is not
 * written back to the binding.
 */
#include "Trovix/ui/list/NativeListTableView.hpp"

#include "Trovix/ui/list/ListTableViewRef.hpp"
#include "Trovix/ui/list/ResultCellDelegate.hpp"
#include "UlaTools/NavTiming.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

namespace trovix::ui::list {

NativeListTableView::NativeListTableView(style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent)
    : QTableView(parent), delegate_(new ResultCellDelegate(style, model_, settings, this)) {
    setObjectName("ListNSTableView");
    setAccessibleName(tr("Documents"));
    // Comes before the connections below: it creates the selection model they need, and it
    // connects the headers to the model first. Qt calls slots in the order of connection, so the
    // row sections exist by the time the height handlers run.
    setModel(&model_);
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control, as everywhere else in the window; the
    // arrow keys move between rows.
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows can be dragged out but nothing can be dropped here, and the default action copies, so a
    // drag does not ask the target to move the source.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lets a row be as low as its computed height; the style's own minimum could otherwise enlarge
    // it.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(model_.baseRowHeight());
    // The cells draw the selection themselves.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        // Without a visible highlight from Qt, the selected text colour must equal the normal one,
        // or text drawn with it could lose its contrast.
        clear.setColor(group, QPalette::Highlight, Qt::transparent);
        clear.setColor(group, QPalette::HighlightedText, clear.color(group, QPalette::Text));
    }
    setPalette(clear);
    viewport()->setAutoFillBackground(false);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });
    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const PimItem* item = model_.item(index.row()); item && actions.onDoubleTap) actions.onDoubleTap(*item);
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { applyRowHeights(); });
    connect(&model_, &QAbstractItemModel::layoutChanged, this, [this] { applyRowHeights(); });
    // Rows inserted in place cause no reset, so their heights are set here, for the new range
    // alone.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) verticalHeader()->resizeSection(row, model_.rowHeight(row));
    });
    ListTableViewRef::shared().setTableView(this);
}

NativeListTableView::~NativeListTableView() = default;

void NativeListTableView::setActions(Actions newActions) { actions = std::move(newActions); }

// Sets the base height as the default and then resizes just the rows whose height differs, which
// keeps the number of resizes small in a list of mostly plain rows. The height function is called
// with its namespace because QTableView has a rowHeight(int) of its own that would hide it.
void NativeListTableView::applyRowHeights() {
    const int base = model_.baseRowHeight();
    verticalHeader()->setDefaultSectionSize(base);
    const auto& items = model_.items();
    for (std::size_t row = 0; row < items.size(); ++row)
        if (const int height = list::rowHeight(rowKind(items[row].type()), model_.inputs().listFontSize);
            height != verticalHeader()->sectionSize(static_cast<int>(row)))
            verticalHeader()->resizeSection(static_cast<int>(row), height);
}

// The order matters: the bound id and the file name are both looked up in the new rows. A reset of
// the model drops Qt's selection without a signal, so the binding keeps its id and the second step
// selects that row again.
void NativeListTableView::update(ListTableInputs inputs, const std::string& scrollToId) {
    model_.update(std::move(inputs));
    syncSelectionFromBinding();
    if (scrollToId.empty() || scrollToId == lastScrollToId) return;
    // Noted before the lookup, so a name without a row is not tried again on later updates. An
    // empty name does not clear the note: a.pdf, then empty, then a.pdf scrolls once.
    lastScrollToId = scrollToId;
    if (const int row = model_.rowOfFileName(scrollToId); row >= 0) scrollTo(model_.index(row, 0));
}

// The current row need not be selected. With rows 2 and 5 selected, Ctrl+click on 5 deselects it
// but leaves it current, and the result is 2.
int NativeListTableView::selectedRow() const {
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row())) return current.row();
    const auto rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.back().row();
}

// Moves the current index together with the selection, so that selectedRow() reports this row
// afterwards. It does not set updatingSelection: a caller that wants no write to the binding must
// do so itself.
void NativeListTableView::selectRowAlone(int row) {
    const QModelIndex index = model_.index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void NativeListTableView::syncSelectionFromBinding() {
    if (!actions.selectedItemId) return;
    const OptionalUuid id = actions.selectedItemId();
    if (id) {
        const int row = model_.rowOf(*id);
        // A bound row that is already part of a larger selection leaves that selection whole: with
        // rows 1 to 4 selected and row 4 bound, nothing changes.
        if (row < 0 || selectionModel()->isRowSelected(row) || selectedRow() == row) return;
        // Read before the selection moves. After a model reset it is -1, so restoring the
        // selection then does not move the scroll position.
        const int previous = selectedRow();
        updatingSelection = true;
        selectRowAlone(row);
        lastSelectedRow = row;
        if (previous >= 0) scrollTo(model_.index(row, 0));
        updatingSelection = false;
    } else if (selectedRow() >= 0) {
        updatingSelection = true;
        selectionModel()->clearSelection();
        lastSelectedRow = -1;
        updatingSelection = false;
    }
}

// Runs for the user's selections and for the one a right click makes. Comparing with the bound id
// first avoids a needless write; when the write leads back to syncSelectionFromBinding(), the row
// is found selected and the round ends.
void NativeListTableView::selectionDidChange() {
    if (updatingSelection) return;
    ula::setNavTimingStart();
    ula::navTiming("NSTableView selectionDidChange");
    const int row = selectedRow();
    lastSelectedRow = row;
    if (!actions.selectedItemId || !actions.setSelectedItemId) return;
    const OptionalUuid bound = actions.selectedItemId();
    if (const PimItem* item = model_.item(row)) {
        // For several selected rows the binding receives one id, that of the row selectedRow()
        // names.
        if (bound != item->id()) actions.setSelectedItemId(item->id());
    } else if (selectionModel()->selectedRows().isEmpty() && bound) {
        actions.setSelectedItemId(std::nullopt);
    }
}

bool NativeListTableView::isRowActionKey(const QKeyEvent& key) const {
    // The keypad's Enter carries KeypadModifier, so that bit is masked out; Shift+Return or
    // Ctrl+Return still fails the test and goes to QTableView.
    if ((key.modifiers() & ~Qt::KeypadModifier) || (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter))
        return false;
    return model_.item(selectedRow()) != nullptr;
}

bool NativeListTableView::event(QEvent* event) {
    // Return and Enter on a selected row are the row's, before the window's
    // own Return (reveal in the file manager) can take them.
    if (event->type() == QEvent::ShortcutOverride && isRowActionKey(*static_cast<QKeyEvent*>(event))) {
        // Accepting this event makes Qt deliver the key as an ordinary key press instead of a
        // shortcut. keyPressEvent() applies the same test, so a key claimed here is handled there.
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

void NativeListTableView::keyPressEvent(QKeyEvent* event) {
    if (isRowActionKey(*event)) {
        // The item pointer is not used after the callback, which may replace the rows it points
        // into. A mail row without a revealMail callback still consumes the key.
        if (const PimItem* item = model_.item(selectedRow())) {
            if (item->type() == PimItemTypes::emailMessage) {
                if (actions.revealMail) actions.revealMail(*item);
            } else if (actions.onDoubleTap) {
                actions.onDoubleTap(*item);
            }
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void NativeListTableView::contextMenuEvent(QContextMenuEvent* event) {
    // The position is in viewport coordinates, as rowAt() expects. Below the last row it gives -1,
    // which has no item, so no menu opens.
    const int row = rowAt(event->pos().y());
    // Selecting before the menu is filled lets the binding name the clicked row by then. A row
    // that cannot be selected leaves the selection alone but can still have a menu.
    if (row >= 0 && row != selectedRow() && (model_.flags(model_.index(row, 0)) & Qt::ItemIsSelectable))
        selectRowAlone(row);
    const PimItem* item = model_.item(row);
    if (!item || !actions.fillContextMenu) return;
    QMenu menu(this);
    actions.fillContextMenu(menu, *item);
    // The menu runs an event loop of its own in which the rows may change, so the item is not
    // touched from here on.
    if (!menu.isEmpty()) menu.exec(event->globalPos());
}

} // namespace trovix::ui::list
