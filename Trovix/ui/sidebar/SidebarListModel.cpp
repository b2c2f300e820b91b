/*
 * Feeds the sidebar entries of the global state to a Qt view and turns the view's edits and drops
 * into calls on that state. The list itself is not copied: item, rowCount and data read it afresh
 * at each call, so a row number holds only until the next change. Renames and reorders are queued
 * and come back as a model reset, while dropped files go straight to the intake. Only the mail
 * index state, the unread count and the selected detail are kept here; their setters emit
 * dataChanged for the rows concerned.
 */
#include "Trovix/ui/sidebar/SidebarListModel.hpp"

#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"
#include "UlaTools/Alerts.hpp"

#include <QMimeData>
#include <QUrl>

#include <set>

namespace fs = std::filesystem;

namespace trovix::ui {

namespace {

// Shortcuts, scannedFiles and appleMailSource count as well, so isHiddenRow hides any of these too
// when it has no pimItem.
bool isFolderLike(models::sidebar::SidebarItemTypes type) {
    return type != models::sidebar::SidebarItemTypes::groupHeader && type != models::sidebar::SidebarItemTypes::none;
}

} // namespace

SidebarListModel::SidebarListModel(state::GlobalStateViewModel& gs, models::sidebar::AiFolderIntake& intake,
                                   QObject* parent)
    : QAbstractListModel(parent), gs(gs), intake(intake) {
    // The two calls stand back to back because the list lives in the global state and nothing is
    // changed between them. The reset makes attached views drop their indexes and read every row
    // again.
    connect(&gs, &state::GlobalStateViewModel::sidebarItemsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

// A row outside the list, negative ones included, makes at() throw, so callers check the range
// first. The reference points into the state's list: copy the entry if it must outlive a change.
const models::sidebar::SidebarItem& SidebarListModel::item(int row) const {
    return gs.sidebarItems().at(static_cast<std::size_t>(row));
}

// Compares whole entries from the top, so the first of equal ones wins. An entry copied before a
// rename is no longer found, as the rename gives the header a new id.
std::optional<int> SidebarListModel::rowOf(const models::sidebar::SidebarItem& wanted) const {
    const auto& items = gs.sidebarItems();
    for (std::size_t row = 0; row < items.size(); ++row)
        if (items[row] == wanted) return static_cast<int>(row);
    return std::nullopt;
}

bool SidebarListModel::isHiddenRow(int row) const {
    const auto& entry = item(row);
    return isFolderLike(entry.sidebarItemType) && !entry.pimItem;
}

// The state is stored before the signal goes out, because views answer dataChanged by calling
// data(), which reads mailIndex. The loop runs on after a match, so several such rows would all be
// refreshed.
void SidebarListModel::setMailIndexState(const MailIndexState& state) {
    mailIndex = state;
    for (int row = 0; row < rowCount(); ++row)
        if (item(row).sidebarItemType == models::sidebar::SidebarItemTypes::appleMailSource)
            Q_EMIT dataChanged(index(row), index(row));
}

void SidebarListModel::setUnreadScanCount(std::int64_t count) {
    unreadScans = count;
    for (int row = 0; row < rowCount(); ++row)
        if (item(row).sidebarItemType == models::sidebar::SidebarItemTypes::scannedFiles)
            Q_EMIT dataChanged(index(row), index(row));
}

// Refreshes the whole list, since both the row that loses the mark and the one that gains it may
// need repainting. An empty list has no first or last index to report.
void SidebarListModel::setSelectedDetailUrlString(const std::optional<std::string>& urlString) {
    selectedDetail = urlString;
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// A list has no children below its rows, so a valid parent gives 0.
int SidebarListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(gs.sidebarItems().size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    // Must come before item(), which throws on a row past the end.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = item(index.row());
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(rowTitle(entry));
    case Qt::EditRole: return QString::fromStdString(entry.groupTitle.value_or(""));
    case Qt::ToolTipRole:
        // While indexing runs, the progress text takes the place of the record's URL; afterwards
        // the URL shows again.
        if (entry.sidebarItemType == models::sidebar::SidebarItemTypes::appleMailSource && mailIndex.isIndexing)
            return QString::fromStdString(
                mailIndexingProgressText(mailIndex.lastCoverageEnvelope, mailIndex.lastCoverageMissing));
        return entry.pimItem ? QString::fromStdString(entry.pimItem->urlString()) : QString();
    case kindRole: return static_cast<int>(entry.sidebarItemType);
    case symbolRole: return QString::fromStdString(rowSymbol(entry));
    case isIndexingRole:
        return entry.sidebarItemType == models::sidebar::SidebarItemTypes::appleMailSource && mailIndex.isIndexing;
    // An empty string means no badge. With 0 unread scans the first test fails and the code falls
    // through to the empty result; a mail count below 1 gives an empty text in mailCountBadgeText.
    case badgeRole:
        if (entry.sidebarItemType == models::sidebar::SidebarItemTypes::scannedFiles && unreadScans > 0)
            return QString::number(unreadScans);
        if (entry.sidebarItemType == models::sidebar::SidebarItemTypes::appleMailSource)
            return QString::fromStdString(mailCountBadgeText(mailIndex.indexedCount));
        return QString();
    default: return {};
    }
}

// Returning true means only that the rename is queued; until it has run, data() still gives the
// old title.
bool SidebarListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
    // A copy, not a reference: the queued call runs later, when the list may have changed under
    // it.
    const auto entry = item(index.row());
    if (entry.sidebarItemType != models::sidebar::SidebarItemTypes::groupHeader) return false;
    // The editor commits while the view still works with this row: the list
    // changes on the next turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this, entry, title = value.toString().toStdString()] { renameHeader(entry, title); },
        Qt::QueuedConnection);
    return true;
}

// The entry is replaced under a fresh random id, so whatever remembers the header by its old id or
// value stops matching it.
void SidebarListModel::renameHeader(const models::sidebar::SidebarItem& header, const std::string& title) {
    const models::sidebar::SidebarItem renamed{ula::Uuid::random(), models::sidebar::SidebarItemTypes::groupHeader,
                                               std::nullopt, title, false};
    gs.replaceSidebarItem(header, renamed);
    // Queued once more so that the selection follows the replacement: the view finds the entry
    // with rowOf, which needs it in the list.
    QMetaObject::invokeMethod(
        this, [this, renamed] { gs.setSelectedSidebarItem(renamed); }, Qt::QueuedConnection);
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled; // between rows: a reorder
    // The order matters: isHiddenRow reads the entry and would throw for a row past the end.
    if (index.row() >= rowCount() || isHiddenRow(index.row())) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (item(index.row()).sidebarItemType == models::sidebar::SidebarItemTypes::groupHeader)
        flags |= Qt::ItemIsEditable;
    else
        flags |= Qt::ItemIsDropEnabled; // files onto the row
    return flags;
}

QStringList SidebarListModel::mimeTypes() const {
    return {rowsMimeType, "text/uri-list"};
}

// Rows travel as numbers joined by commas, such as "2,5", which dropMimeData splits again. The
// caller takes ownership of the returned object.
QMimeData* SidebarListModel::mimeData(const QModelIndexList& indexes) const {
    QStringList rows;
    for (const auto& index : indexes)
        if (index.isValid()) rows << QString::number(index.row());
    auto* data = new QMimeData;
    data->setData(rowsMimeType, rows.join(',').toUtf8());
    return data;
}

Qt::DropActions SidebarListModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

// Own rows can only be moved; the copy in supportedDropActions is for files from outside. After a
// move Qt asks the model to remove the source rows, which does nothing here as removeRows is not
// overridden.
Qt::DropActions SidebarListModel::supportedDragActions() const {
    return Qt::MoveAction;
}

bool SidebarListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                       const QModelIndex& parent) const {
    // Tested first, so a drag carrying both rows and URLs counts as a reorder.
    if (data->hasFormat(rowsMimeType)) return gs.userinterfaceState() != models::search::UserinterfaceStates::search;
    // Files only onto a row; between rows they are the pane's (a new folder).
    return data->hasUrls() && parent.isValid() && row < 0 && parent.row() < rowCount() &&
           item(parent.row()).pimItem.has_value();
}

bool SidebarListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    // The file branch below relies on this check: it makes parent a row within the list whose
    // entry has a pimItem.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    if (data->hasFormat(rowsMimeType)) {
        // The set sorts the rows and drops repeats: "5,2,2" becomes 2 and 5.
        std::set<std::size_t> from;
        for (const auto& text : QString::fromUtf8(data->data(rowsMimeType)).split(',', Qt::SkipEmptyParts))
            from.insert(text.toULongLong());
        // The target is counted with the dragged rows still in place. In a list of four, a drop
        // between rows uses row itself, one onto row 2 gives 2, and one on the empty area gives 4.
        const int to = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
        // As with the rename: the view finishes its drop before the list changes.
        QMetaObject::invokeMethod(
            this, [this, from, to] { gs.moveSidebarItems(from, static_cast<std::size_t>(to)); }, Qt::QueuedConnection);
        return true;
    }
    return dropFiles(data->urls(), item(parent.row()));
}

// Returns true even when an alert turns files away, so the drop counts as handled and the view
// accepts it.
bool SidebarListModel::dropFiles(const QList<QUrl>& urls, const models::sidebar::SidebarItem& target) {
    if (target.sidebarItemType != models::sidebar::SidebarItemTypes::aiFolderPimItem) {
        ula::showAlert(SidebarTexts::hintTitle, SidebarTexts::aiFolderOnlyAcceptsDrops, SidebarTexts::dismiss,
                       ula::AlertStyle::informational);
        return true;
    }
    const fs::path aiFolder = target.pimItem->rootFolderUrl();
    bool refused = false;
    // One refused path does not stop the others: of three files with one refused, two reach the
    // intake and a single alert follows the loop. URLs that are not local files are skipped
    // without a message.
    for (const auto& url : urls) {
        if (!url.isLocalFile()) continue;
        const fs::path dropped = url.toLocalFile().toStdString();
        if (!models::sidebar::mayCopyInto(aiFolder, dropped)) {
            refused = true;
            continue;
        }
        intake.addAiFolderDrop(aiFolder, dropped);
    }
    if (refused)
        ula::showAlert(SidebarTexts::hintTitle, SidebarTexts::refusedOwnFolder, SidebarTexts::dismiss,
                       ula::AlertStyle::warning);
    return true;
}

} // namespace trovix::ui
