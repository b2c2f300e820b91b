/*
 * Holds the rows of the result list as a flat table with one column and answers the view's
 * questions about them. The rows live in items_, while the display switches, font size and count
 * provider live in inputs_. update() takes over a whole new state and resets the view only for a
 * visible difference; the other changing methods touch single rows or rearrange them. Each change
 * to the rows is announced through Qt's matching begin and end calls or signals, which keeps the
 * view's indexes in step. Dragging goes through mimeData(), which hands out copies made by
 * dragCopy().
 */
#include "Trovix/ui/list/ResultTableModel.hpp"

#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QMimeData>
#include <QSize>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace trovix::ui::list {

namespace fs = std::filesystem;

ResultTableModel::ResultTableModel(QObject* parent) : QAbstractTableModel(parent) {}

bool ResultTableModel::update(ListTableInputs inputs) {
    // All comparisons need the old rows and inputs, so they come before anything is moved. Heights
    // are compared instead of font sizes: going from 13.0 to 13.4 leaves the height at 24 and
    // causes no reset by itself.
    const bool heightChanged = baseRowHeight() != list::rowHeight(ListRowKind::file, inputs.listFontSize);
    const bool switchesChanged = inputs.showFileTypeIcons != inputs_.showFileTypeIcons ||
                                 inputs.showsAddedDate != inputs_.showsAddedDate;
    // With keepsRows set, the items passed in are ignored and the present rows stay.
    const bool rowsChanged = !inputs.keepsRows && !sameRows(items_, inputs.items);
    const bool reload = heightChanged || switchesChanged || rowsChanged;

    if (reload) beginResetModel();
    if (rowsChanged) items_ = std::move(inputs.items);
    // items_ is the only list of rows; clearing here keeps a second copy from staying behind in
    // inputs_.
    inputs.items.clear();
    inputs_ = std::move(inputs);
    if (reload) endResetModel();
    // Sent after the new inputs are in place, so a listener that asks for row heights gets the new
    // ones.
    if (heightChanged) Q_EMIT rowHeightsChanged();
    return reload;
}

void ResultTableModel::insertItem(int index, const PimItem& item) {
    // An index equal to the row count is allowed and appends.
    if (index < 0 || index > rowCount()) return;
    beginInsertRows({}, index, index);
    search::insertRow(items_, static_cast<std::size_t>(index), item);
    endInsertRows();
}

void ResultTableModel::removeItem(int index) {
    if (index < 0 || index >= rowCount()) return;
    beginRemoveRows({}, index, index);
    search::eraseRow(items_, static_cast<std::size_t>(index));
    endRemoveRows();
}

void ResultTableModel::replaceItem(int index, const PimItem& item) {
    if (index < 0 || index >= rowCount()) return;
    // Read before the item is overwritten. Rows of different kinds can differ in height, which
    // dataChanged alone does not tell.
    const bool heightChanged = rowKind(items_[static_cast<std::size_t>(index)].type()) != rowKind(item.type());
    items_[static_cast<std::size_t>(index)] = item;
    const QModelIndex cell = this->index(index, 0);
    Q_EMIT dataChanged(cell, cell);
    if (heightChanged) Q_EMIT rowHeightsChanged();
}

// Announces a layout change rather than a reset, so that persistent indexes, such as those behind
// the view's selection, follow their rows. It notes the ids of held rows that are taken out,
// rearranges, then maps each old index to a new one. If row 0 is held, taken out and inserted
// again at 2, its id is found there and the index moves to 2; a held row that does not return gets
// an invalid index.
void ResultTableModel::rearrangeRows(const search::RowRearrangement& change, std::vector<PimItem> arriving) {
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // A held row that is taken out may come back among the new rows (moved):
    // it is found there by id.
    std::vector<std::optional<ula::Uuid>> takenOut(static_cast<std::size_t>(before.size()));
    // The ids have to be collected now, because after the rearrangement the old row numbers no
    // longer lead to these items.
    for (qsizetype i = 0; i < before.size(); ++i)
        if (const PimItem* row = item(before[i].row());
            row && !change.indexAfter(static_cast<std::size_t>(before[i].row())))
            takenOut[static_cast<std::size_t>(i)] = row->id();
    search::rearrange(items_, change, std::move(arriving));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int held = before[i].row();
        int row = -1;
        if (const auto& id = takenOut[static_cast<std::size_t>(i)]) {
            const auto back = std::find_if(change.inserted.begin(), change.inserted.end(),
                                           [&](std::size_t index) { return items_[index].id() == *id; });
            if (back != change.inserted.end()) row = static_cast<int>(*back);
        } else if (held >= 0) {
            // A row that stayed in the list only shifts; indexAfter() gives its new place.
            if (const auto moved = change.indexAfter(static_cast<std::size_t>(held))) row = static_cast<int>(*moved);
        }
        after.push_back(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    // Both lists must match position by position, which is why dropped rows add an empty index
    // instead of being left out.
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

// Points into items_, so the pointer must not be kept across a change of the rows. A row out of
// range, including the -1 of an invalid index, gives null.
const PimItem* ResultTableModel::item(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &items_[static_cast<std::size_t>(row)];
}

// Searches from the top and gives the first match, or -1 when no row has the id.
int ResultTableModel::rowOf(const ula::Uuid& id) const {
    for (std::size_t row = 0; row < items_.size(); ++row)
        if (items_[row].id() == id) return static_cast<int>(row);
    return -1;
}

int ResultTableModel::rowOfFileName(const std::string& fileName) const {
    for (std::size_t row = 0; row < items_.size(); ++row)
        if (items_[row].fileName() == fileName) return static_cast<int>(row);
    return -1;
}

int ResultTableModel::baseRowHeight() const { return list::rowHeight(ListRowKind::file, inputs_.listFontSize); }

int ResultTableModel::rowHeight(int row) const {
    const PimItem* rowItem = item(row);
    return rowItem ? list::rowHeight(rowKind(rowItem->type()), inputs_.listFontSize) : baseRowHeight();
}

std::optional<std::int64_t> ResultTableModel::relevanceCount(const PimItem& rowItem) const {
    // No provider means no counts at all; otherwise the provider is asked by the item's combined
    // hash and may still answer with none.
    if (!inputs_.relevanceCountProvider) return std::nullopt;
    return inputs_.relevanceCountProvider(rowItem.combinedHash());
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so only the invalid root index reports any rows.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    const PimItem* rowItem = item(index.row());
    if (!rowItem) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(rowItem->fileName());
    case Qt::ToolTipRole:
        // The whole path of a document or folder, whose name the row may shorten.
        switch (rowKind(rowItem->type())) {
        case ListRowKind::file:
        case ListRowKind::directory:
        case ListRowKind::scanItem: return QString::fromStdString(rowItem->urlString());
        case ListRowKind::mail:
        case ListRowKind::dateHeader: return {};
        }
        return {};
    case Qt::SizeHintRole: return QSize(0, rowHeight(index.row()));
    default: return {};
    }
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
    const PimItem* rowItem = item(index.row());
    if (!rowItem) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags result = Qt::ItemIsEnabled;
    if (isSelectableRow(rowItem->type())) result |= Qt::ItemIsSelectable;
    // These are the same two types that dragCopy() accepts; a type added in one place needs adding
    // in the other.
    if (rowItem->type() == PimItemTypes::file || rowItem->type() == PimItemTypes::emailMessage)
        result |= Qt::ItemIsDragEnabled;
    return result;
}

QStringList ResultTableModel::mimeTypes() const { return {"text/uri-list"}; }

QMimeData* ResultTableModel::mimeData(const QModelIndexList& indexes) const {
    // The set drops repeated rows and puts them in list order, whatever order the selection came
    // in.
    std::set<int> rows;
    for (const auto& index : indexes) rows.insert(index.row());
    QList<QUrl> urls;
    for (const int row : rows)
        if (const PimItem* rowItem = item(row))
            if (const auto copy = dragCopy(*rowItem, ula::temporaryDirectory()))
                urls.push_back(QUrl::fromLocalFile(QString::fromStdString(copy->string())));
    // Without any copy there is no data, and Qt's item views then start no drag. Otherwise the
    // caller owns the object returned.
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Makes the copy that is dragged in place of the original, so a program that receives it works on
// its own file. Items that are no file or mail, lack a path or name, or are gone from disk give
// none.
std::optional<fs::path> dragCopy(const PimItem& item, const fs::path& temporaryFolder) {
    if (item.type() != PimItemTypes::file && item.type() != PimItemTypes::emailMessage) return std::nullopt;
    if (item.urlString().empty() || item.fileName().empty()) return std::nullopt;
    const fs::path source = item.url();
    std::error_code error;
    if (!fs::exists(source, error)) return std::nullopt;
    fs::create_directories(temporaryFolder, error);
    const bool folder = fs::is_directory(source, error);
    std::optional<fs::path> inside;
    // The callback creates each candidate, as a file copy or as an empty folder. Taking only the
    // last part of the item's name keeps the copy directly in the temporary folder.
    const auto destination = ula::nextAvailableFileUrl(
        temporaryFolder / fs::path(item.fileName()).filename(),
        [&](const fs::path& candidate) {
            // A folder copied to a place inside itself would have to contain its own copy, so this
            // is refused before anything is created there.
            if (ula::isDescendant(candidate, source)) {
                inside = candidate;
                return std::make_error_code(std::errc::invalid_argument);
            }
            return folder ? ula::makeNewFolder(candidate) : ula::copyToNewFile(source, candidate);
        },
        error);
    // Tested before the general failure so that the log names the real reason.
    if (inside) {
        ula::logMessage("Drag abgebrochen: Ziel " + inside->string() + " liegt innerhalb der Quelle " +
                        source.string());
        return std::nullopt;
    }
    // For a folder, the callback has made only the empty destination; its contents are filled in
    // here.
    if (destination && folder) fs::copy(source, *destination, fs::copy_options::recursive, error);
    if (!destination || error) {
        ula::logMessage("Drag-Kopie fehlgeschlagen: " + error.message());
        return std::nullopt;
    }
    return destination;
}

} // namespace trovix::ui::list
