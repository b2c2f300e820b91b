/*
 * Chooses one of four stacked pages from the global state. Signals of that state and the setters
 * all lead to refresh, which works out the choice anew and tests in a fixed order: duplicate scan,
 * busy, rules, then the list column. The pages live as long as the pane; only the widgets placed
 * in them from outside are replaced or deleted.
 */
#include "Trovix/ui/list/ListColumnContainerView.hpp"

#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"
#include "Trovix/ui/list/ListViewRules.hpp"

#include <QVBoxLayout>

namespace trovix::ui::list {

using models::search::UserinterfaceStates;

ListColumnContainerView::ListColumnContainerView(Models models, QWidget* parent)
    : QWidget(parent), models(models), pages(new QStackedWidget(this)), busy(new QWidget(pages)),
      rules(new ListViewRules(models.style, models.gs, pages)), duplicates(new QWidget(pages)),
      duplicatesLayout(new QVBoxLayout(duplicates)), column(new QWidget(pages)), columnLayout(new QVBoxLayout(column)),
      list(new ListView(models, [&gs = models.gs](const PimItem& item) { gs.loadFolderContent(item, true); }, column)) {
    // The list's callback binds to the global state itself, not to the parameter `models`, which
    // ends with this constructor.
    setObjectName("ListColumnContainerView");
    busy->setObjectName("listBusy");
    duplicates->setObjectName("listDuplicates");
    column->setObjectName("ListColumnView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);
    duplicatesLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(list, 1);
    for (QWidget* page : {busy, rules, duplicates, column}) pages->addWidget(page);

    auto& gs = models.gs;
    const auto refreshNow = [this] { refresh(); };
    connect(&gs, &state::GlobalStateViewModel::isListViewBusyChanged, this, refreshNow);
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this, refreshNow);
    connect(&gs, &state::GlobalStateViewModel::selectedSidebarItemChanged, this, refreshNow);
    connect(&gs, &state::GlobalStateViewModel::contentListItemChanged, this, refreshNow);
    ListTableViewRef::shared().watch(gs);
    // Without this first call the stack would stay on the page added first, the busy one, until a
    // signal arrives.
    refresh();
}

void ListColumnContainerView::setSearchHeader(QWidget* header) {
    // Deleting the old header also takes it out of the layout. Null just removes it; the argument
    // must not be the header already set.
    delete searchHeader;
    searchHeader = header;
    if (header) columnLayout->insertWidget(0, header);
    refresh();
}

void ListColumnContainerView::setMailProgressBar(QWidget* bar) {
    delete mailProgressBar;
    mailProgressBar = bar;
    // Inserting at the list's own index keeps the bar directly above it: index 1 when a search
    // header is there, 0 when not. A header set later goes in at 0, above the bar.
    if (bar) columnLayout->insertWidget(columnLayout->indexOf(list), bar);
    refresh();
}

void ListColumnContainerView::setDuplicatesViewFactory(DuplicatesViewFactory factory) {
    // A duplicates view that already exists stays; the new factory serves the next one made.
    duplicatesFactory = std::move(factory);
    refresh();
}

QString ListColumnContainerView::currentPage() const {
    if (pages->currentWidget() == busy) return "busy";
    if (pages->currentWidget() == rules) return "rules";
    if (pages->currentWidget() == duplicates) return "duplicates";
    return "column";
}

void ListColumnContainerView::refresh() {
    const auto& gs = models.gs;
    const UserinterfaceStates state = gs.userinterfaceState();
    // Leaving the state drops the view, so the next entry builds one for the folder selected then.
    if (state != UserinterfaceStates::duplicateScan && duplicatesView) {
        delete duplicatesView;
        duplicatesView = nullptr;
    }
    if (state == UserinterfaceStates::duplicateScan) {
        const auto& selected = gs.selectedSidebarItem();
        // With no factory, no document or a null result, the page stays empty and the next refresh
        // tries again.
        if (!duplicatesView && duplicatesFactory && selected && selected->pimItem) {
            duplicatesView = duplicatesFactory(selected->pimItem->rootFolderUrl());
            if (duplicatesView) duplicatesLayout->addWidget(duplicatesView);
        }
        pages->setCurrentWidget(duplicates);
        return;
    }
    // Tested after the duplicate scan, so a busy list does not cover that page.
    if (gs.isListViewBusy()) {
        pages->setCurrentWidget(busy);
        return;
    }
    if (state == UserinterfaceStates::rules) {
        pages->setCurrentWidget(rules);
        return;
    }
    if (searchHeader) searchHeader->setVisible(state == UserinterfaceStates::search);
    if (mailProgressBar) {
        const auto& content = gs.contentListItem();
        mailProgressBar->setVisible(state == UserinterfaceStates::folder && content &&
                                    content->type() == PimItemTypes::emailMessage);
    }
    pages->setCurrentWidget(column);
    list->refresh();
}

} // namespace trovix::ui::list
