#pragma once
// DuplicatesScanViewModel — the duplicates scan of one searchable folder: its
// documents whose extracted text is identical (equal, non-zero content hash),
// listed in groups, with surplus copies moved to the user's Trash.
//
// Rows (items), group by group: a header row (the oldest document of the
// group), a duplicate row for every further document (oldest first; equal
// dates keep the order the folder gave), then a seperator row. Every row of a
// group carries the group's content hash (groupId) and its oldest document's
// modification date.
//
// A scan (startScan) reads the folder's documents, groups them on a thread of
// its own and hands rows to the main thread: at the end of the pass, and on a
// long pass every 3 s for the groups that came into being or grew since the
// last hand-over. Rows of a group handed over again replace the group's
// earlier rows, so each document is listed once. busy is true from the start
// until the first hand-over; itemsCount (documents listed) keeps the previous
// scan's value until then.
//
//   (1) A newer scan, cancelScan() and the model's end drop the rows of an
//       older scan; none of them is applied afterwards.
//   (2) trash() moves a listed file to the freedesktop Trash (restorable from
//       the file manager); nothing is ever deleted. It only trashes a document
//       whose group still lists another document whose file exists, so the
//       last copy of a text is never trashed. Its rows leave the list; a group
//       left with fewer than two documents leaves the list whole.
//   (3) A change of selectedItemId shows the row's document in the detail pane
//       (none for a seperator row) one turn of the main queue later, and makes
//       the list the keyboard focus.
//
// Observed properties notify only when their value changes (items on every
// change of the list). Main thread only, including destruction; the scan
// thread reaches the model only through the main executor.

#include "TrovixGlobal/PimItem.hpp"
#include "UlaTools/Uuid.hpp"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::models::duplicates {

enum class DuplicateItemViewModelTypes { header, duplicate, seperator };

struct DuplicateItemViewModel {
    ula::Uuid id;
    std::uint32_t groupId = 0;
    WallTime modificationDate;
    DuplicateItemViewModelTypes type = DuplicateItemViewModelTypes::seperator;
    std::optional<PimItem> pimItem;

    friend bool operator==(const DuplicateItemViewModel& a, const DuplicateItemViewModel& b);
};

using DuplicateRows = std::vector<DuplicateItemViewModel>;
using OptionalUuid = std::optional<ula::Uuid>;

/// The rows of grouped documents: lists of two or more documents sharing a
/// content hash, each sorted oldest first (stable).
DuplicateRows duplicateRows(const std::vector<std::vector<PimItem>>& groups);

/// What the scan needs of the global state.
class DuplicatesHost {
public:
    virtual ~DuplicatesHost() = default;
    /// Shows `item` in the detail pane (none clears it).
    virtual void selectDetailsItem(const std::optional<PimItem>& item) = 0;
    /// Makes the list the keyboard focus for the application's shortcuts.
    virtual void focusListView() = 0;
};

/// Every document of a folder, whatever its processing state. Called on the scan thread.
using DuplicatesItemSource = std::function<std::vector<PimItem>()>;

/// The documents of `rootFolderUrl` as its registered engine knows them;
/// none when the folder is not registered. `registry` must outlive the source.
DuplicatesItemSource registryItemSource(const indexing::CoreManagerData& registry,
                                        const std::filesystem::path& rootFolderUrl);

class DuplicatesScanViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::duplicates::DuplicateRows items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString busyTitle READ busyTitle NOTIFY busyTitleChanged)
    Q_PROPERTY(trovix::models::duplicates::OptionalUuid selectedItemId READ selectedItemId WRITE setSelectedItemId NOTIFY
                   selectedItemIdChanged)
    Q_PROPERTY(qint64 itemsCount READ itemsCount NOTIFY itemsCountChanged)

public:
    /// Seconds between hand-overs of a long pass.
    static constexpr double publishIntervalSeconds = 3.0;
    /// The key of the text shown after a scan without result.
    static constexpr const char* noDuplicatesKey = "No duplicates found";

    /// `host` must outlive the model. Starts nothing.
    DuplicatesScanViewModel(std::filesystem::path rootFolderUrl, DuplicatesHost& host, DuplicatesItemSource source,
                            QObject* parent = nullptr);
    /// Stops and joins the scan thread.
    ~DuplicatesScanViewModel() override;

    /// Stops a running scan, empties the list and scans again.
    void startScan();
    /// Stops a running scan (rule 1); the rows stay.
    void cancelScan();
    /// Empties the list.
    void clearItems();
    /// Rule 2; nothing without a URL.
    void trash(const std::optional<std::filesystem::path>& url);

    const std::filesystem::path& rootFolderUrl() const { return root; }
    const DuplicateRows& items() const { return items_; }
    bool busy() const { return busy_; }
    /// The key of the status text ("" or noDuplicatesKey); the view localises it.
    QString busyTitle() const { return busyTitle_; }
    const OptionalUuid& selectedItemId() const { return selectedItemId_; }
    void setSelectedItemId(const OptionalUuid& id);
    qint64 itemsCount() const { return itemsCount_; }
    /// Waits until the scan thread has ended (its rows may still be queued on
    /// the main executor).
    void waitForScan();

Q_SIGNALS:
    void itemsChanged();
    void busyChanged();
    void busyTitleChanged();
    void selectedItemIdChanged();
    void itemsCountChanged();

private:
    void scan(std::stop_token stop, std::uint64_t generation, const std::weak_ptr<DuplicatesScanViewModel*>& weak);
    /// Takes over the rows of one hand-over: rows of the groups in them
    /// replace those groups' earlier rows.
    void applyRows(std::uint64_t generation, DuplicateRows rows);
    void selectionChanged(const OptionalUuid& id);
    void setBusy(bool value);
    void updateCount();

    const std::filesystem::path root;
    DuplicatesHost& host;
    const DuplicatesItemSource source;
    std::shared_ptr<DuplicatesScanViewModel*> lifetime;

    DuplicateRows items_;
    bool busy_ = false;
    QString busyTitle_;
    OptionalUuid selectedItemId_;
    qint64 itemsCount_ = 0;
    std::uint64_t generation_ = 0; // the scan whose rows count
    std::jthread processingTask;   // last: joined before the fields above go
};

} // namespace trovix::models::duplicates

Q_DECLARE_METATYPE(trovix::models::duplicates::DuplicateRows)
Q_DECLARE_METATYPE(trovix::models::duplicates::OptionalUuid)
