/*
 * Passes each request of a modal sheet straight to the global state it holds by reference; no
 * state of its own is kept here, and results come back unchanged.
 */
#include "Trovix/state/GlobalStateSheetHost.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::state {

void GlobalStateSheetHost::closeSheet() {
    gs.setShowingModalSheet(false);
}

void GlobalStateSheetHost::quitApplication() {
    gs.quitApplication();
}

void GlobalStateSheetHost::showModalSheet(models::sheets::ModalSheetViewStates state) {
    gs.showModalSheet(state);
}

bool GlobalStateSheetHost::processingBusy() const {
    return gs.processingBusy();
}

// A folder added from a sheet is registered as a plain searchable one, not as an AI folder.
void GlobalStateSheetHost::addSearchableFolder(const std::filesystem::path& folder) {
    gs.registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
}

void GlobalStateSheetHost::cancelSearch() {
    gs.cancelSearch();
}

// Bypasses requestAppleMailSourceEnabled, which would show the onboarding sheet instead while the
// list has no mail entry.
void GlobalStateSheetHost::enableAppleMailSource() {
    gs.applyAppleMailSourceEnabled(true);
}

void GlobalStateSheetHost::startAiFolderSetup(const std::optional<std::filesystem::path>& folder) {
    gs.startAiFolderSetup(folder);
}

void GlobalStateSheetHost::setUserinterfaceState(models::search::UserinterfaceStates state) {
    gs.setUserinterfaceState(state);
}

} // namespace trovix::state
