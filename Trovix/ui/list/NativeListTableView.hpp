#pragma once
// NativeListTableView — the result table: a QTableView of one column without
// header over ResultTableModel, drawn by ResultCellDelegate.
//
// The list wrapper owns the selection as a binding (the id of the selected
// item) and hands the table new inputs in update(); the table keeps the two
// in step without echo:
//   (1) binding → table (syncSelectionFromBinding): the item's first row is
//       selected alone unless it is selected already; the row is scrolled to
//       only when a row was selected before; an id not in the rows and an
//       absent binding with nothing selected change nothing;
//   (2) table → binding: a selection by the user writes the id of the row the
//       table reports as selected (the current row), or none when no row is
//       selected, and only when it differs; selections the table makes
//       itself (1) are not reported back.
// Return and Enter (the keypad's too) on the selected row: a mail row reveals
// its message, any other row runs the double-tap action, as a double click
// does (day headers included); they are the row's even where the window binds
// Return for itself. A right click on a row other than the selected one selects it
// alone before its menu opens. Rows are scrolled to by file name
// (scrollToId), each new name once.
// Main thread.

#include "Trovix/ui/list/ResultTableModel.hpp"

#include <QTableView>

#include <functional>
#include <optional>
#include <string>

namespace platform {
class SettingsStore;
}
namespace trovix::style {
class PimStyle;
}

namespace trovix::ui::list {

class ResultCellDelegate;

using OptionalUuid = std::optional<ula::Uuid>;

class NativeListTableView : public QTableView {
    Q_OBJECT
public:
    struct Actions {
        std::function<OptionalUuid()> selectedItemId;              ///< the binding's value
        std::function<void(const OptionalUuid&)> setSelectedItemId; ///< writes the binding
        std::function<void(const PimItem&)> onDoubleTap;
        std::function<void(const PimItem&)> revealMail; ///< Return on a mail row
        /// The context menu of a row; none opens nothing.
        std::function<void(QMenu& menu, const PimItem& item)> fillContextMenu;
    };

    /// `style` and `settings` must outlive the table.
    NativeListTableView(style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);
    ~NativeListTableView() override;

    void setActions(Actions actions);
    /// The update pass: new inputs (the rows reload only when ResultTableModel
    /// says so), then the binding's selection, then the scroll request.
    void update(ListTableInputs inputs, const std::string& scrollToId);
    void syncSelectionFromBinding();

    ResultTableModel& resultModel() { return model_; }
    ResultCellDelegate& cellDelegate() { return *delegate_; }
    /// The row the table reports as selected: the current row when selected,
    /// else the last selected row; -1 for none.
    int selectedRow() const;
    /// Re-measures the rows whose kind is not of the base height.
    void applyRowHeights();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void selectionDidChange();
    void selectRowAlone(int row);
    /// Return or Enter without modifiers while a row is selected.
    bool isRowActionKey(const QKeyEvent& key) const;

    ResultTableModel model_;
    ResultCellDelegate* delegate_;
    Actions actions;
    bool updatingSelection = false;
    int lastSelectedRow = -1;
    std::string lastScrollToId;
};

} // namespace trovix::ui::list
