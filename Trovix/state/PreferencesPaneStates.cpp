/*
 * Builds the callback bundles through which two settings panes read, change and watch the global
 * state. The callbacks hold the state by reference, so each read gives its current value.
 */
#include "Trovix/state/PreferencesPaneStates.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::state {

namespace {
/// Calls the handler after every emission of `signal` while the receiver lives.
auto observer(GlobalStateViewModel& gs, void (GlobalStateViewModel::*signal)()) {
    // The signal is fixed here, while the pane supplies receiver and handler later; one helper
    // thus serves several signals.
    return [&gs, signal](QObject& receiver, std::function<void()> handler) {
        QObject::connect(&gs, signal, &receiver, std::move(handler));
    };
}
} // namespace

models::preferences::MailPaneGlobalState mailPaneGlobalState(GlobalStateViewModel& gs) {
    return {
        [&gs] { return gs.mailSourceEnabled(); },
        [&gs](bool enabled) { gs.requestAppleMailSourceEnabled(enabled); },
        [&gs] { gs.showModalSheet(models::sheets::ModalSheetViewStates::mailOnboarding); },
        observer(gs, &GlobalStateViewModel::sidebarItemsChanged),
    };
}

models::preferences::SharingPaneGlobalState sharingPaneGlobalState(GlobalStateViewModel& gs) {
    return {
        [&gs]() -> const models::sidebar::SidebarItemList& { return gs.sidebarItems(); },
        [&gs] { gs.requestSharingRefresh(); },
        observer(gs, &GlobalStateViewModel::sidebarItemsChanged),
        observer(gs, &GlobalStateViewModel::sharingEnabledRefreshHackChanged),
    };
}

} // namespace trovix::state
