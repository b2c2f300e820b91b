#pragma once
// ListViewHeaderMenu — the pull-down above the result list that names the
// folder the list shows (a folder symbol and its name) and offers that
// folder and each of its parents up to the registered root folder; choosing
// one shows it in the list (through the global state, which ignores it while
// a search is shown). A long name is cut at its end. Main thread.

#include "TrovixGlobal/PimItem.hpp"

#include <QToolButton>

#include <filesystem>
#include <optional>
#include <vector>

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::list {

/// `folder`, then each parent in turn, ending with `rootFolder`; empty when
/// 100 steps up do not arrive at the root.
std::vector<std::filesystem::path> folderPathComponents(const std::filesystem::path& folder,
                                                        const std::filesystem::path& rootFolder);

/// The record of a folder chosen in the menu, in the root folder `rootFolderUrl`.
PimItem chosenFolderItem(const std::filesystem::path& url, const std::filesystem::path& rootFolderUrl);

class ListViewHeaderMenu : public QToolButton {
    Q_OBJECT
public:
    /// `gs` must outlive the menu.
    ListViewHeaderMenu(state::GlobalStateViewModel& gs, QWidget* parent = nullptr);

    /// Rebuilds the title and the items.
    void setPathComponents(std::vector<std::filesystem::path> pathComponents, double fontSize);
    const std::vector<std::filesystem::path>& pathComponents() const { return components; }
    /// The action of the item at `tag` (its place in the path).
    void itemSelected(int tag);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTitle();

    state::GlobalStateViewModel& gs;
    std::vector<std::filesystem::path> components;
    QString title;
};

} // namespace trovix::ui::list
