#pragma once
// SidebarItemDelegate — draws the sidebar's rows, one look per kind of entry,
// and edits a group header's title in place.
//
//   folder, shortcut, scans, Apple Mail   symbol, title, count badge (unread
//                                         scans, indexed mails), a spinner
//                                         mark while mail is indexed
//   AI folder                             its own symbol and title ("n/a"
//                                         without a record)
//   group header                          bold title at 0.85 of the font
//                                         size, or a 1-point line for "-"
//
// The selected entry (the global state's selection) lies on the tint at 0.3;
// an AI folder row under a file drag on the tertiary background; a shortcut
// or the scans entry whose path is the detail pane's document on the
// secondary background at 0.5.
//
// Inline rename: a single-line field ("SidebarInlineTextField") with the
// title selected. Return, Tab and losing the focus commit the text as typed;
// Escape cancels. isEditingSidebarGroup of the global state is true while the
// field exists. Main thread.

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QStyledItemDelegate>

#include <optional>

namespace trovix::ui {

class SidebarListModel;

class SidebarItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SidebarItemDelegate(state::GlobalStateViewModel& gs, const SidebarListModel& model, const style::PimStyle& style,
                        double fontSize, QObject* parent = nullptr);

    /// The row a file drag hovers over now.
    void setDropTargetRow(std::optional<int> row) { dropTarget = row; }
    std::optional<int> dropTargetRow() const { return dropTarget; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

private:
    QFont rowFont() const;
    QFont headerFont() const;

    state::GlobalStateViewModel& gs;
    const SidebarListModel& model;
    const style::PimStyle& style;
    const double fontSize;
    std::optional<int> dropTarget;
};

} // namespace trovix::ui
