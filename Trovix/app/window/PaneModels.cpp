/*
 * Builds the models behind the panes and ties them to the global state, whose signals then drive
 * them: folder requests go to the folder list, detail selections to the detail pane, and
 * transcript resets to the hit list. The search list's filter and the selection reader point into
 * this object without being signal connections, so the destructor withdraws them itself.
 */
#include "Trovix/app/window/PaneModels.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/ui/transcript/TranscriptSearchResultsView.hpp"

namespace trovix::app::window {

// Members are initialised in the order the header declares them, whatever the order here:
// imageCache and pagePreview must stay declared before details, and details and detailsHost before
// transcriptResults, which takes both.
PaneModels::PaneModels(state::GlobalStateViewModel& gs, indexing::CoreManagerData& registry,
                       models::search::ListSearchViewModel& searchList, platform::SettingsStore& settings)
    : gs(gs), registry(registry), searchList(searchList), settings(settings),
      details(registry, settings, imageCache, pagePreview), transcriptResults(details, detailsHost, registry),
      folderList(registry, folderHost, settings), blocks(settings, hosts),
      marks(ui::transcript::TranscriptSearchResultsView::placeholderText().toStdString()) {
    using models::detail::DetailsViewModel;
    searchList.setFilter(&searchFilter);
    QObject::connect(&gs, &state::GlobalStateViewModel::loadFolderContentSubject, &folderList,
                     &models::search::ListViewModel::loadFolderContentRequested);
    QObject::connect(&gs, &state::GlobalStateViewModel::selectListItemSubject, &folderList,
                     &models::search::ListViewModel::selectListItemRequested);
    QObject::connect(&gs, &state::GlobalStateViewModel::selectFirstListItemSubject, &folderList,
                     &models::search::ListViewModel::selectFirstListItemRequested);
    QObject::connect(&gs, &state::GlobalStateViewModel::resetListViewModelDelegateSubject, &folderList,
                     &models::search::ListViewModel::resetListViewModelDelegateRequested);
    // The reader asks folderList at each call, so it gives the selection of that moment, and it
    // must not be called once this object is gone.
    gs.setFolderListSelection([this] { return folderList.selectedItem(); });

    QObject::connect(&gs, &state::GlobalStateViewModel::selectDetailsItemSubject, &details,
                     &DetailsViewModel::detailsItemSelected);
    QObject::connect(&gs, &state::GlobalStateViewModel::resetTranscriptSubject, &transcriptResults,
                     &models::detail::TranscriptSearchResultsViewModel::resetTranscriptRequested);
    // The detail pane follows the changed items of every running folder:
    // those running already and those that start later.
    for (const auto& url : gs.observedRootFolders())
        if (auto engine = registry.manager(url)) details.observeFolderItems(engine);
    QObject::connect(&gs, &state::GlobalStateViewModel::rootFolderObserved, &details,
                     &DetailsViewModel::observeFolderItems);
    QObject::connect(&gs, &state::GlobalStateViewModel::rootFolderObservationEnded, &details,
                     &DetailsViewModel::stopObservingFolder);
    ui::transcript::followNewBlocks(gs, blocks);
    // Queued, so clearHits runs when control is back in the event loop, not in the middle of the
    // signal's emission.
    QObject::connect(&gs, &state::GlobalStateViewModel::cancelSearchSubject, &mailHits,
                     &models::mail::MailHitNavigator::clearHits, Qt::QueuedConnection);
}

PaneModels::~PaneModels() {
    // This body runs before any member is destroyed, so searchFilter and folderList still exist
    // while they are withdrawn. The signal connections need no such step, as Qt drops them with
    // the receiver.
    searchList.setFilter(nullptr);
    gs.setFolderListSelection({});
}

} // namespace trovix::app::window
