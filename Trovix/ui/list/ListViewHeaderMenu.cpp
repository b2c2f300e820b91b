/*
 * Turns a folder and its root into the chain of folders between them, shows that chain as menu
 * entries, and loads the chosen one through the global state. setPathComponents() stores the
 * chain, and each entry carries its index in it, so itemSelected() looks the path up when the
 * entry is triggered. The full title is kept apart from the caption, which updateTitle() derives
 * anew whenever the chain or the width changes.
 */
#include "Trovix/ui/list/ListViewHeaderMenu.hpp"

#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QMenu>

namespace trovix::ui::list {

namespace fs = std::filesystem;

// Compares normalised path strings without asking the file system. The root test comes before the
// test for the top of the tree, so a root folder of / is still found; a walk that reaches /
// without a match gives an empty list, not a partial one. Folder /home/docs/a with root /home/docs
// gives /home/docs/a, then /home/docs.
std::vector<fs::path> folderPathComponents(const fs::path& folder, const fs::path& rootFolder) {
    std::vector<fs::path> result;
    fs::path current = folder;
    const std::string root = rootFolder.lexically_normal().string();
    for (int step = 0; step <= 100; ++step) {
        result.push_back(current);
        if (current.lexically_normal().string() == root) return result;
        if (!current.has_relative_path()) break;
        current = current.parent_path();
    }
    return {};
}

PimItem chosenFolderItem(const fs::path& url, const fs::path& rootFolderUrl) {
    return indexing::pimItemForFileSystemUrl(url, rootFolderUrl, ula::isPlainDirectory(url));
}

ListViewHeaderMenu::ListViewHeaderMenu(state::GlobalStateViewModel& gs, QWidget* parent) : QToolButton(parent), gs(gs) {
    setObjectName("ListViewHeaderMenu");
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    // With the width ignored, a long folder name cannot force the pane wider; updateTitle() fits
    // the text to whatever width the layout grants.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMenu(new QMenu(this));
}

void ListViewHeaderMenu::setPathComponents(std::vector<fs::path> pathComponents, double fontSize) {
    components = std::move(pathComponents);
    QFont font = this->font();
    font.setPixelSize(static_cast<int>(fontSize));
    setFont(font);
    menu()->setFont(font);
    menu()->clear();
    const QIcon folderIcon = ula::views::symbolIcon("folder", QPalette::ButtonText);
    setIcon(folderIcon);
    setIconSize(QSize(static_cast<int>(fontSize), static_cast<int>(fontSize)));
    title = components.empty() ? QString() : QString::fromStdString(components.front().filename().string());
    for (std::size_t tag = 0; tag < components.size(); ++tag) {
        auto* action = menu()->addAction(folderIcon, ula::views::plainLabel(components[tag].filename().string()));
        const int itemTag = static_cast<int>(tag);
        action->setData(itemTag);
        connect(action, &QAction::triggered, this, [this, itemTag] { itemSelected(itemTag); });
    }
    updateTitle();
}

void ListViewHeaderMenu::itemSelected(int tag) {
    if (tag < 0 || tag >= static_cast<int>(components.size())) return;
    // A copy, so the path stays valid should the load lead to a new setPathComponents() that
    // replaces the chain.
    const fs::path url = components[static_cast<std::size_t>(tag)];
    const auto& selected = gs.selectedSidebarItem();
    if (!selected || !selected->pimItem) return;
    gs.loadFolderContent(chosenFolderItem(url, selected->pimItem->rootFolderUrl()), false);
}

void ListViewHeaderMenu::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    updateTitle();
}

void ListViewHeaderMenu::updateTitle() {
    // A button 200 wide with a 13 pixel icon leaves 163 for the text; one narrower than the icon
    // plus 24 leaves 0, never a negative width.
    const int room = std::max(0, width() - iconSize().width() - 24);
    setText(" " + ula::views::plainLabel(fontMetrics().elidedText(title, Qt::ElideRight, room)));
    setToolTip(title);
}

} // namespace trovix::ui::list
