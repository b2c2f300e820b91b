#pragma once
// What the detail pane's models need of the application's global state: the
// window's mode and the current search. The global state implements it and
// also feeds the models its notices: a selection of the result list
// (DetailsViewModel::detailsItemSelected), a registered or dropped folder
// engine (observeFolderItems, stopObservingFolder) and the transcript reset
// (TranscriptSearchResultsViewModel::resetTranscriptRequested). Every call
// comes on the main thread.

#include "Trovix/models/search/SearchListHost.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <optional>

namespace trovix::models::detail {

class DetailsHost {
public:
    virtual ~DetailsHost() = default;

    virtual models::search::UserinterfaceStates userinterfaceState() const = 0;
    /// The search parameters the global state holds now.
    virtual std::optional<SearchParameters> searchParameters() const = 0;
};

} // namespace trovix::models::detail
