/*
 * Holds what the setup pages share: building the page for a sheet state, moving from one sheet to
 * the next, and the closing step that turns the view model into a saved configuration and
 * registered folders. The closing step saves first, then compares the folders with a snapshot of
 * the sidebar to decide which to register. Folder paths are normalised on both sides before they
 * are compared, because the same name can be spelled with composed or decomposed characters.
 */
#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetup.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupFinalPage.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage2.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage3.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage4.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>

namespace trovix::ui {

namespace fs = std::filesystem;

namespace {

/// The first sidebar entry whose folder record's root folder is `folder` (composed paths).
const models::sidebar::SidebarItem* sidebarEntryWithRoot(const models::sidebar::SidebarItemList& items,
                                                         const fs::path& folder) {
    const fs::path wanted = ula::nfcPath(folder);
    const auto found = std::find_if(items.begin(), items.end(), [&](const models::sidebar::SidebarItem& item) {
        // Entries without a folder record are skipped, which also guards the dereference.
        return item.pimItem && ula::nfcPath(item.pimItem->rootFolderUrl()) == wanted;
    });
    // The pointer refers into the caller's list and is valid only while that list lives unchanged.
    return found == items.end() ? nullptr : &*found;
}

} // namespace

QWidget* makeAiFolderSetupPage(models::sheets::SheetContent content, const AiFolderPageContext& context,
                               QWidget* parent) {
    switch (content) {
    case models::sheets::SheetContent::aiFolderSetup:
        return new ModalSheetAiFolderSetup(context, parent);
    case models::sheets::SheetContent::aiFolderSetupPage2:
        return new ModalSheetAiFolderSetupPage2(context, parent);
    case models::sheets::SheetContent::aiFolderSetupPage3:
        return new ModalSheetAiFolderSetupPage3(context, parent);
    case models::sheets::SheetContent::aiFolderSetupPage4:
        return new ModalSheetAiFolderSetupPage4(context, parent);
    case models::sheets::SheetContent::aiFolderSetupPageFinal:
        return new ModalSheetAiFolderSetupFinalPage(context, parent);
    default:
        return nullptr;
    }
}

void handOverAiFolderSetup(models::sheets::SheetHost& host, models::sheets::ModalSheetViewStates next,
                           double delaySeconds) {
    host.closeSheet();
    // Without a delay the next sheet is requested before this function returns, not by way of the
    // queue.
    if (delaySeconds <= 0) return host.showModalSheet(next);
    // The host is captured by reference and must still exist when the delay is over; the next
    // state is copied.
    ula::runOnMainQueue(delaySeconds, false, [&host, next] { host.showModalSheet(next); });
}

void saveAndRegisterAiFolder(state::GlobalStateViewModel& gs) {
    const auto& model = gs.aiFolderSetupViewModel();
    // Without a chosen AI folder nothing is saved and no sub-folder is registered.
    if (model.item().urlString.empty()) return;
    const fs::path folder = model.item().urlString;

    aifolders::AiFolderSetup setup{model.item(),
                                   model.subItems(),
                                   model.companyName().toStdString(),
                                   model.companyAddress().toStdString(),
                                   model.companyDetails().toStdString(),
                                   model.invoiceIdentifierItems()};
    // Written before any registration is requested, so the configuration doesn't depend on how the
    // registrations turn out.
    aifolders::AiFolderSetupManager(rootFolderDataDirectoryUrl(folder)).save(setup);

    // The sidebar as it was before this run: registrations are handled later on the main queue.
    const models::sidebar::SidebarItemList sidebar = gs.sidebarItems();
    // The snapshot doesn't change during the loop, so a new sub-folder listed twice is requested
    // twice.
    for (const auto& subItem : setup.subItems) {
        const fs::path subFolder = subItem.urlString;
        if (!sidebarEntryWithRoot(sidebar, subFolder))
            gs.registerRootFolder(subFolder, indexing::RootFolderTypes::searchableFolder);
    }
    // A newly registered AI folder isn't selected here; only one the sidebar already shows goes on
    // to the selection below.
    if (!sidebarEntryWithRoot(sidebar, folder))
        return gs.registerRootFolder(folder, indexing::RootFolderTypes::aiFolder);
    const std::string path = ula::nfcPath(folder).string();
    // The match is on the entry's own path this time, not on its root folder: an entry for
    // something inside the AI folder could share that root but must not be selected in its place.
    const auto entry = std::find_if(sidebar.begin(), sidebar.end(), [&](const models::sidebar::SidebarItem& item) {
        return item.pimItem && ula::nfcPath(item.pimItem->urlString()).string() == path;
    });
    // If the root is known but no entry stands for the folder itself, an empty selection is set.
    gs.setSelectedSidebarItem(entry == sidebar.end() ? models::sidebar::OptionalSidebarItem{}
                                                     : models::sidebar::OptionalSidebarItem{*entry});
}

} // namespace trovix::ui
