#pragma once
// ResultTableModel — the rows of the result table: one row per item in the
// order given, one column ("MainColumn"). It answers only for the rows the
// view asks about (the visible ones) and never touches the file system while
// it answers; cells are drawn by ResultCellDelegate from item().
//
// Reloads. update() takes the latest inputs and resets the model only when
// the row height, one of the two display switches or the rows (sameRows())
// changed; a new items array with the same rows keeps the rows shown (and
// the view's scroll position and selection). insertItem(), removeItem() and
// replaceItem() change one row in place, so a file that appears, goes or is
// processed while shown changes its row instead of reloading the list; none
// of them looks at the other rows. rearrangeRows() does the same for many
// rows at once (a folder filling) in one pass, copying only the new rows.
//
// Dragging rows out hands out fresh copies of the files in the user's
// temporary folder, made when the drag starts, never the indexed files.
// Main thread.

#include "Trovix/search/RowRearrangement.hpp"
#include "Trovix/ui/list/ResultRows.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace trovix::ui::list {

/// What the list wrapper hands the table on every update.
struct ListTableInputs {
    std::vector<PimItem> items;
    /// The rows shown already are the rows (items is then left empty):
    /// nothing is copied or compared.
    bool keepsRows = false;
    double listFontSize = 13;
    bool showFileTypeIcons = true;
    /// The match count of a combined hash; empty or none hides the count.
    std::function<std::optional<std::int64_t>(std::uint32_t)> relevanceCountProvider;
    bool showsAddedDate = false;
};

class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultTableModel(QObject* parent = nullptr);

    /// Takes the latest inputs; true when the rows were reloaded.
    bool update(ListTableInputs inputs);
    /// The one row at `index` appeared / went (the items changed accordingly).
    void insertItem(int index, const PimItem& item);
    void removeItem(int index);
    /// The row at `index` shows a newer version of its item.
    void replaceItem(int index, const PimItem& item);
    /// Many rows inserted, removed or moved at once (a moved row is taken
    /// out and put in again): `arriving[j]` comes in at change.inserted[j].
    /// One layout change instead of a reset, so the view keeps its scroll
    /// position, and the selection and current row stay on their items.
    void rearrangeRows(const search::RowRearrangement& change, std::vector<PimItem> arriving);

    const std::vector<PimItem>& items() const { return items_; }
    /// The item of `row`; nothing beyond the rows (stale rows during a reload).
    const PimItem* item(int row) const;
    /// The first row of the item with `id`; -1 when there is none.
    int rowOf(const ula::Uuid& id) const;
    /// The first row whose file name is `fileName`; -1 when there is none.
    int rowOfFileName(const std::string& fileName) const;
    int rowHeight(int row) const;
    int baseRowHeight() const;
    const ListTableInputs& inputs() const { return inputs_; }
    std::optional<std::int64_t> relevanceCount(const PimItem& item) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

Q_SIGNALS:
    /// The rows were reloaded with other heights (the view re-measures them).
    void rowHeightsChanged();

private:
    ListTableInputs inputs_;
    std::vector<PimItem> items_;
};

/// The copy a dragged row hands out: its file copied into `temporaryFolder`
/// under a free name; nothing (logged) for rows that are not files or mail,
/// a missing file, a destination inside the source or a failed copy.
std::optional<std::filesystem::path> dragCopy(const PimItem& item, const std::filesystem::path& temporaryFolder);

} // namespace trovix::ui::list
