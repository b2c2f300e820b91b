/*
 * Decides which list controls the toolbar shows and fills them from the global state. The free
 * functions turn plain values into a yes or no, a path or a name, and refresh() applies them to
 * the two buttons. The constructor builds the buttons once, ties refresh() to three signals of the
 * global state and calls it for the first fill. A chosen sort order goes straight to the list
 * model, and the check marks are read back from it when the menu opens.
 */
#include "Trovix/ui/chrome/ListToolbarContentView.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace trovix::ui {

namespace fs = std::filesystem;
using models::search::UserinterfaceStates;

namespace {

// A record whose path does not lie under its root folder never meets it.
constexpr int maximumPathSteps = 100;
constexpr int pathMenuWidth = 300;

// Nothing selected, or an entry without a record, counts as no scans entry, so neither menu is
// hidden for it.
bool isScansEntry(const models::sidebar::OptionalSidebarItem& item) {
    return item && item->pimItem && item->pimItem->type() == PimItemTypes::sidebarScannerItem;
}

} // namespace

bool showsPathMenu(bool showPathInListHeader, UserinterfaceStates mode,
                   const models::sidebar::OptionalSidebarItem& selected) {
    return showPathInListHeader && mode != UserinterfaceStates::search && mode != UserinterfaceStates::rules &&
           !isScansEntry(selected);
}

bool showsSortMenu(UserinterfaceStates mode, const std::optional<PimItem>& contentListItem,
                   const models::sidebar::OptionalSidebarItem& selected) {
    return mode == UserinterfaceStates::folder &&
           !(contentListItem && contentListItem->type() == PimItemTypes::emailMessage) && !isScansEntry(selected);
}

// Climbs from the record's path by parent_path() until it meets the root, keeping each stop:
// /a/b/c under the root /a gives /a/b/c, /a/b, /a. A record that is its own root gives one
// component.
std::vector<fs::path> listPathComponents(const std::optional<PimItem>& item,
                                         const models::sidebar::OptionalSidebarItem& selected) {
    std::optional<PimItem> record = item;
    if (!record && selected) record = selected->pimItem;
    if (!record) return {};
    // An accented letter can be stored as one code point or as letter plus accent; both sides are
    // brought to one form for comparing, while the components keep the path as it came.
    const fs::path root = ula::nfcPath(record->rootFolderUrl());
    fs::path current = record->url();
    std::vector<fs::path> components{current};
    // parent_path() of / is / again, and of an empty path empty, so without the bound a climb that
    // misses the root would not end.
    for (int step = 0; step < maximumPathSteps; ++step) {
        if (ula::nfcPath(current) == root) return components;
        current = current.parent_path();
        components.push_back(current);
    }
    // Drops what was collected: refresh() hides the path button for an empty list instead of
    // showing a path without its root.
    return {};
}

std::string listPathName(const fs::path& component, const std::optional<PimItem>& record) {
    if (record && !component.is_absolute() && component == record->url()) return record->fileName();
    return component.filename().string();
}

const std::vector<FolderSortEntry>& folderSortEntries() {
    static const std::vector<FolderSortEntry> entries{{SortOrders::a2z, "A - Z"},
                                                      {SortOrders::z2a, "Z - A"},
                                                      {SortOrders::new2Old, "New - Old"},
                                                      {SortOrders::old2New, "Old - New"},
                                                      {SortOrders::recentlyAdded, "Recently Added"}};
    return entries;
}

ListToolbarContentView::ListToolbarContentView(state::GlobalStateViewModel& gs, models::search::ListViewModel* list,
                                               platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), gs(gs), list(list), settings(settings) {
    setObjectName("ListContent");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    pathButton = new QToolButton(this);
    pathButton->setObjectName("ListViewHeaderMenu");
    pathButton->setPopupMode(QToolButton::InstantPopup);
    pathButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    pathButton->setAutoRaise(true);
    pathButton->setMaximumWidth(pathMenuWidth);
    pathButton->setMenu(new QMenu(pathButton));
    layout->addWidget(pathButton, 1, Qt::AlignLeft);
    layout->addStretch(1);

    sortButton = new QToolButton(this);
    sortButton->setObjectName("FolderSortMenu");
    sortButton->setPopupMode(QToolButton::InstantPopup);
    sortButton->setAutoRaise(true);
    ula::views::setHelp(sortButton, tr("Sort order"));
    sortButton->setIcon(ula::views::symbolIcon("line.3.horizontal.decrease.circle", QPalette::ButtonText));
    auto* sortMenu = new QMenu(sortButton);
    auto* group = new QActionGroup(sortMenu);
    for (const auto& entry : folderSortEntries()) {
        QAction* action = sortMenu->addAction(tr(entry.text));
        action->setCheckable(true);
        action->setData(static_cast<int>(entry.order));
        group->addAction(action);
        // `triggered` comes from a choice in the menu and not from setChecked(), so marking the
        // entries on opening does not set the order again.
        connect(action, &QAction::triggered, this, [this, order = entry.order] {
            if (this->list) this->list->setFolderSortOrder(order);
        });
    }
    // Read on opening, so an order changed elsewhere shows without a signal. An order that is not
    // offered leaves all entries unmarked.
    connect(sortMenu, &QMenu::aboutToShow, this, [this, sortMenu] {
        if (!this->list) return;
        for (QAction* action : sortMenu->actions())
            action->setChecked(action->data().toInt() == static_cast<int>(this->list->folderSortOrder()));
    });
    sortButton->setMenu(sortMenu);
    layout->addWidget(sortButton);

    connect(&gs, &state::GlobalStateViewModel::contentListItemChanged, this, &ListToolbarContentView::refresh);
    connect(&gs, &state::GlobalStateViewModel::selectedSidebarItemChanged, this, &ListToolbarContentView::refresh);
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this, &ListToolbarContentView::refresh);
    refresh();
}

void ListToolbarContentView::refresh() {
    // The same choice of record as in listPathComponents(); the two must agree, as listPathName()
    // compares a component with this record's path.
    std::optional<PimItem> record = gs.contentListItem();
    if (!record && gs.selectedSidebarItem()) record = gs.selectedSidebarItem()->pimItem;
    components = listPathComponents(gs.contentListItem(), gs.selectedSidebarItem());
    const bool showPath = showsPathMenu(settings.boolValue(SettingsKeys::showPathInListHeader, true),
                                        gs.userinterfaceState(), gs.selectedSidebarItem()) &&
                          !components.empty();
    pathButton->setVisible(showPath);
    if (showPath) {
        pathButton->setText(ula::views::plainLabel(listPathName(components.front(), record)));
        pathButton->setIcon(ula::views::symbolIcon("folder", QPalette::ButtonText));
        QMenu* menu = pathButton->menu();
        // refresh() runs on each change, so the old entries must go first or they would pile up.
        // The new ones are disabled, as they only tell where the folder lies.
        menu->clear();
        for (const auto& component : components)
            menu->addAction(ula::views::plainLabel(listPathName(component, record)))->setEnabled(false);
    }
    sortButton->setVisible(list && showsSortMenu(gs.userinterfaceState(), gs.contentListItem(), gs.selectedSidebarItem()));
}

} // namespace trovix::ui
