#pragma once
// The global state as the detail pane's models see it (DetailsHost): the
// window's mode and the current search. Main thread; `gs` must outlive it.

#include "Trovix/models/detail/DetailsHost.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::ui::detail {

class GlobalStateDetailsHost : public models::detail::DetailsHost {
public:
    explicit GlobalStateDetailsHost(const state::GlobalStateViewModel& gs) : gs(gs) {}

    models::search::UserinterfaceStates userinterfaceState() const override { return gs.userinterfaceState(); }
    std::optional<SearchParameters> searchParameters() const override { return gs.searchParameters(); }

private:
    const state::GlobalStateViewModel& gs;
};

} // namespace trovix::ui::detail
