#include "Trovix/models/sheets/SheetHost.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaTools/Dispatch.hpp"

namespace trovix::ui {

namespace {
/// Gives the pressed button time to draw its release before the sheet goes.
constexpr double closeDelaySeconds = 0.05;
} // namespace

void GlobalStateSheetHost::closeSheet() {
    gs.setShowingModalSheet(false);
}

void GlobalStateSheetHost::quitApplication() {
    gs.quitApplication();
}

void GlobalStateSheetHost::showModalSheet(shell::ModalSheetViewStates state) {
    gs.showModalSheet(state);
}

bool GlobalStateSheetHost::processingBusy() const {
    return gs.processingBusy();
}

void GlobalStateSheetHost::addSearchableFolder(const std::filesystem::path& folder) {
    gs.registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
}

void GlobalStateSheetHost::cancelSearch() {
    gs.cancelSearch();
}

void GlobalStateSheetHost::enableAppleMailSource() {
    gs.applyAppleMailSourceEnabled(true);
}

void GlobalStateSheetHost::startAiFolderSetup(const std::optional<std::filesystem::path>& folder) {
    gs.startAiFolderSetup(folder);
}

void GlobalStateSheetHost::setUserinterfaceState(search::UserinterfaceStates state) {
    gs.setUserinterfaceState(state);
}

void closeSheetSoon(SheetHost& host, std::function<bool()> shown) {
    ula::runOnMainQueue(closeDelaySeconds, false, [&host, shown = std::move(shown)] {
        if (shown()) host.closeSheet();
    });
}

void quitFromSheet(SheetHost& host) {
    host.closeSheet();
    host.quitApplication();
}

} // namespace trovix::ui
