#pragma once
// The models behind the main window's panes, made once on the main thread
// after the global state and the search list and destroyed before them (the
// window layer owns them and outlives its windows' panes): the folder list
// with its view of the global state, the detail pane with its image cache and
// page renderer, the transcript's hit list and the user's text blocks, and the
// manager of files dropped on the sidebar. The constructor connects them to
// the global state's subjects; the destructor undoes what outlives it (the
// folder list's selection reader on the global state).

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/models/drops/DroppedItemsManager.hpp"
#include "Trovix/models/mail/MailHitNavigator.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/models/transcript/SearchResultsModifiedManager.hpp"
#include "Trovix/models/transcript/TranscriptOcrItemsViewModel.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/detail/GlobalStateDetailsHost.hpp"
#include "Trovix/ui/list/GlobalFolderHost.hpp"
#include "Trovix/ui/transcript/GlobalStateHosts.hpp"

namespace trovix::app::window {

class PaneModels {
public:
    /// Everything given must outlive the object. Main thread.
    PaneModels(state::GlobalStateViewModel& gs, indexing::CoreManagerData& registry,
               models::search::ListSearchViewModel& searchList, platform::SettingsStore& settings);
    ~PaneModels();
    PaneModels(const PaneModels&) = delete;
    PaneModels& operator=(const PaneModels&) = delete;

    state::GlobalStateViewModel& gs;
    indexing::CoreManagerData& registry;
    models::search::ListSearchViewModel& searchList;
    platform::SettingsStore& settings;

    processing::ImageCache imageCache;
    processing::PdfPagePreview pagePreview;
    models::detail::DetailsViewModel details;
    ui::detail::GlobalStateDetailsHost detailsHost{gs};
    models::detail::TranscriptSearchResultsViewModel transcriptResults;
    ui::list::GlobalFolderHost folderHost{gs, &details};
    models::search::ListViewModel folderList;
    ui::transcript::GlobalStateHosts hosts{gs};
    models::transcript::TranscriptOcrItemsViewModel blocks;
    models::transcript::SearchResultsModifiedManager marks;
    models::drops::DroppedItemsManager drops{hosts};
    /// The hits of the shown mail, shared by the mail detail view and the transcript's hit list.
    models::mail::MailHitNavigator mailHits{[this]() -> std::optional<std::string> {
        const auto& item = details.item();
        return item ? std::optional(item->urlString()) : std::nullopt;
    }};
    /// The search filter the search list's results go through while this lives.
    models::search::SearchFilterViewModel searchFilter;
};

} // namespace trovix::app::window
