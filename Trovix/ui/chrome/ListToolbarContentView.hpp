#pragma once
// ListToolbarContentView: the toolbar's controls over the result list. In
// folder view a pull-down of the listed folder's path (the item first, its
// root folder last) and the folder sort menu; in search and rules mode only a
// spacer that keeps the place. The rules are pure functions below; the view
// follows the global state. Main thread.

#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QToolButton;

namespace platform {
class SettingsStore;
}

namespace trovix::ui {

/// The path pull-down is shown: "showPathInListHeader" is on, the mode is
/// neither search nor rules, and the selected sidebar entry (if any) is not
/// the scans entry.
bool showsPathMenu(bool showPathInListHeader, models::search::UserinterfaceStates mode,
                   const models::sidebar::OptionalSidebarItem& selectedSidebarItem);
/// The sort menu is shown: folder mode, the listed item (if any) is no mail
/// message, and the selected sidebar entry (if any) is not the scans entry.
bool showsSortMenu(models::search::UserinterfaceStates mode, const std::optional<PimItem>& contentListItem,
                   const models::sidebar::OptionalSidebarItem& selectedSidebarItem);
/// From the item (else the selected sidebar entry's record) up to its root
/// folder, the item first; empty without a record or when the root folder is
/// not met within 100 steps up. Paths are compared in composed form (NFC).
std::vector<std::filesystem::path> listPathComponents(const std::optional<PimItem>& item,
                                                      const models::sidebar::OptionalSidebarItem& selectedSidebarItem);
/// The name the pull-down shows for one of the path components of `record`
/// (the listed item, else the selected sidebar entry's record): the last
/// path component of a place on disk; a source that is no place on disk (the
/// Apple Mail source, whose path is its identifier) shows the record's name.
std::string listPathName(const std::filesystem::path& component, const std::optional<PimItem>& record);

/// The folder sort orders offered, in menu order, with their entry texts
/// (relevance is not offered for folders).
struct FolderSortEntry {
    SortOrders order;
    const char* text;
};
const std::vector<FolderSortEntry>& folderSortEntries();

class ListToolbarContentView : public QWidget {
    Q_OBJECT
public:
    /// `list` may be null (no sort menu); everything must outlive the view.
    ListToolbarContentView(state::GlobalStateViewModel& gs, models::search::ListViewModel* list,
                           platform::SettingsStore& settings, QWidget* parent = nullptr);

    QToolButton* pathMenuButton() const { return pathButton; }
    QToolButton* sortMenuButton() const { return sortButton; }
    const std::vector<std::filesystem::path>& pathComponents() const { return components; }

private:
    void refresh();

    state::GlobalStateViewModel& gs;
    models::search::ListViewModel* list;
    platform::SettingsStore& settings;
    QToolButton* pathButton;
    QToolButton* sortButton;
    std::vector<std::filesystem::path> components;
};

} // namespace trovix::ui
