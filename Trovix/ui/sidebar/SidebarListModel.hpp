#pragma once
// SidebarListModel — the global state's sidebar list as a Qt list model, one
// row per entry in list order, for the sidebar's list view.
//
// Every change goes through the global state, which stores the list; the
// model follows its sidebarItemsChanged by a reset (entry ids change with
// every edit of a header, so rows are not matched up).
//
//   reorder      rows dragged within the list (our own MIME type) are moved
//                with moveSidebarItems; refused while a search is shown
//   rename       a header's new title (EditRole) replaces the header with a
//                new entry, which is selected on the next turn of the event
//                loop; the text is taken as typed, the empty text included
//   file drops   file URLs dropped onto an AI folder row go to the intake,
//                a folder that is the AI folder or holds it is refused with
//                an alert; onto any other row they are refused with a hint
//
// A folder-like entry without a record keeps its place but has no visible
// row (no flags, no height). Main thread.

#include "Trovix/models/sidebar/AiFolderIntake.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <string>

namespace trovix::ui {

/// What the Apple Mail row shows of the mail indexer.
struct MailIndexState {
    bool isIndexing = false;
    std::int64_t indexedCount = 0;
    std::int64_t lastCoverageEnvelope = 0;
    std::int64_t lastCoverageMissing = 0;
};

class SidebarListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr const char* rowsMimeType = "application/x-trovix-sidebar-rows";
    enum Roles { kindRole = Qt::UserRole + 1, badgeRole, symbolRole, isIndexingRole };

    /// `gs` and `intake` must outlive the model.
    SidebarListModel(state::GlobalStateViewModel& gs, models::sidebar::AiFolderIntake& intake,
                     QObject* parent = nullptr);

    const models::sidebar::SidebarItem& item(int row) const;
    /// The row of the entry equal to `item`; nothing when it is not listed.
    std::optional<int> rowOf(const models::sidebar::SidebarItem& item) const;
    /// True for a folder-like entry without a record: no visible row.
    bool isHiddenRow(int row) const;

    void setMailIndexState(const MailIndexState& state);
    const MailIndexState& mailIndexState() const { return mailIndex; }
    void setUnreadScanCount(std::int64_t count);
    /// The path of the document the detail pane shows (shortcut rows mark it).
    void setSelectedDetailUrlString(const std::optional<std::string>& urlString);
    const std::optional<std::string>& selectedDetailUrlString() const { return selectedDetail; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    /// The header with the same place and a new title, selected afterwards.
    void renameHeader(const models::sidebar::SidebarItem& header, const std::string& title);
    bool dropFiles(const QList<QUrl>& urls, const models::sidebar::SidebarItem& target);

    state::GlobalStateViewModel& gs;
    models::sidebar::AiFolderIntake& intake;
    MailIndexState mailIndex;
    std::int64_t unreadScans = 0;
    std::optional<std::string> selectedDetail;
};

} // namespace trovix::ui
