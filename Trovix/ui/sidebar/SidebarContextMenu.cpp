/*
 * Fills menus that the caller supplies; each entry goes through one helper that ties its action to
 * the menu. The AI folder menu adds its own entries and then reuses the general entry menu.
 * Actions hold the global state by reference and the sidebar item by value, so a click acts on the
 * item as it was when the menu was built. Failed cloud items are counted and retried on a separate
 * queue, and the count returns through the owner object to reveal an entry that starts hidden.
 */
#include "Trovix/ui/sidebar/SidebarContextMenu.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QFileDialog>
#include <QPointer>

namespace fs = std::filesystem;

namespace trovix::ui {

namespace {

QAction* addEntry(QMenu& menu, const SidebarMenuContext& context, const char* symbol, const QString& text,
                  std::function<void()> action) {
    auto* entry =
        menu.addAction(ula::views::symbolIcon(symbol, ula::views::toQColor(context.style.primaryOrLabel())), text);
    // The menu is the context object of the connection, so the action and what it captured are
    // released with the menu at the latest. The menu also owns the returned entry.
    QObject::connect(entry, &QAction::triggered, &menu, std::move(action));
    return entry;
}

// Cancelling the dialog gives an empty list, which the caller takes as nothing to add.
std::vector<fs::path> chooseWithDialog(const std::string& message) {
    std::vector<fs::path> chosen;
    for (const auto& file : QFileDialog::getOpenFileNames(nullptr, QString::fromStdString(message)))
        chosen.emplace_back(file.toStdString());
    return chosen;
}

} // namespace

models::sidebar::SidebarItem makeGroupHeader(const std::string& title, bool editMode) {
    // Each call draws a new random id, so separators get different ids although they share the
    // title "-".
    return {ula::Uuid::random(), models::sidebar::SidebarItemTypes::groupHeader, std::nullopt, title, editMode};
}

void addSidebarItemMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context) {
    auto& gs = context.gs;
    const auto type = item.sidebarItemType;
    const bool isFolder = type == models::sidebar::SidebarItemTypes::searchableFolderPimItem ||
                          type == models::sidebar::SidebarItemTypes::aiFolderPimItem;
    if (isFolder) {
        // The selection is cleared at once and the same item selected again 0.25 s later. The
        // global state may be gone by then, so the delayed step checks a QPointer, and it carries
        // its own copy of the item.
        addEntry(menu, context, "dot.circle.and.cursorarrow", "Jump to Root Folder", [&gs, item] {
            gs.setSelectedSidebarItem(std::nullopt);
            ula::runOnMainQueue(jumpToRootReselectSeconds, false, [state = QPointer(&gs), item] {
                if (state) state->setSelectedSidebarItem(item);
            });
        });
        menu.addSeparator();
        addEntry(menu, context, "laptopcomputer.and.arrow.down", "Connect folder to Mobile App",
                 [&gs, show = context.services.showPreferences] {
                     // The tab is chosen before the window is asked for, so it is already set when
                     // the preferences open. Without a callback, only the tab changes.
                     gs.setSelectedSettingsViewTab(models::sheets::SettingsViewTabs::sharing);
                     if (show) show();
                 });
        menu.addSeparator();
    }
    if (type != models::sidebar::SidebarItemTypes::scannedFiles &&
        type != models::sidebar::SidebarItemTypes::appleMailSource) {
        addEntry(menu, context, "folder", ula::views::showInFileManagerText(), [item] {
            // An item without a record has no path to show, so the click does nothing.
            if (item.pimItem) ula::revealInFinder(fs::path(item.pimItem->urlString()));
        });
        menu.addSeparator();
        menu.addSeparator();
    }
    if (type == models::sidebar::SidebarItemTypes::searchableFolderPimItem && item.pimItem &&
        context.services.registry) {
        // The queued work keeps this raw pointer, so the registry must live until that work has
        // run.
        auto* registry = context.services.registry;
        const auto folder = item.pimItem->rootFolderUrl();
        // The entry starts without text and hidden, because its label needs the count. QPointers
        // are used since the menu can be deleted while the count is still being made.
        QPointer<QAction> retry =
            addEntry(menu, context, "arrow.clockwise.icloud", {}, [registry, folder, &counts = context.counts] {
                counts.post([registry, folder] { registry->retryFailedCloudItems(folder); });
            });
        QPointer<QAction> divider = menu.addSeparator();
        retry->setVisible(false);
        divider->setVisible(false);
        // Counting happens on the queue, but the entries are touched only after posting back to
        // the owner's thread. A count of 0 leaves both hidden; a count of 3 shows "Retry Failed
        // Cloud Items (3)" and the divider.
        context.counts.post([registry, folder, retry, divider, owner = &context.owner] {
            const auto failed = registry->cloudFailedItemCount(folder);
            if (failed < 1) return;
            ula::viewmodels::postQueued(owner, [retry, divider, failed] {
                if (!retry || !divider) return; // the menu is gone
                retry->setText(QString("Retry Failed Cloud Items (%1)").arg(failed));
                retry->setVisible(true);
                divider->setVisible(true);
            });
        });
    }
    addEntry(menu, context, "trash", QString::fromStdString(removalMessage(item)),
             [&gs, item] { gs.removeSidebarItem(item); });
}

void addAiFolderMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context) {
    auto& gs = context.gs;
    addEntry(menu, context, "square.stack.3d.up.badge.automatic.fill", "Add Files for Automatic Processing",
             [item, &intake = context.intake, choose = context.services.chooseItems] {
                 // Checked before the dialog opens, so the user is not asked to pick files that
                 // have no folder to go to.
                 if (!item.pimItem) return;
                 // A chooser supplied by the services takes the place of the file dialog.
                 auto chosen = choose ? choose(SidebarTexts::selectFilesForProcessing)
                                      : chooseWithDialog(SidebarTexts::selectFilesForProcessing);
                 if (!chosen.empty()) intake.addChosenItems(item.pimItem->rootFolderUrl(), std::move(chosen));
             });
    addEntry(menu, context, "square.3.layers.3d.middle.filled", SidebarTexts::aiSetupTitle, [&gs, item] {
        if (item.pimItem) gs.startAiFolderSetup(item.pimItem->rootFolderUrl());
    });
    menu.addSeparator();
    addSidebarItemMenu(menu, item, context);
}

void addGroupHeaderMenu(QMenu& menu, const models::sidebar::SidebarItem& item, const SidebarMenuContext& context,
                        std::function<void()> rename) {
    auto& gs = context.gs;
    menu.addSection("Group");
    // The caller supplies the rename step, because opening the inline field is a matter for the
    // view and not for the global state.
    addEntry(menu, context, "square.and.pencil", "Rename", std::move(rename));
    addEntry(menu, context, "trash", "Remove", [&gs, item] { gs.removeSidebarItem(item); });
    // An empty title with edit mode on makes a group to be named by the user. The separator below
    // is the same kind of item with the title "-" and edit mode off, which the row delegate draws
    // as a line.
    addEntry(menu, context, "textformat.abc", "Add New Group",
             [&gs] { gs.appendSidebarItem(makeGroupHeader("", true)); });
    addEntry(menu, context, "square.grid.3x1.below.line.grid.1x2.fill", "Add Seperator",
             [&gs] { gs.appendSidebarItem(makeGroupHeader("-", false)); });
}

void addSidebarListMenu(QMenu& menu, const SidebarMenuContext& context) {
    auto& gs = context.gs;
    addEntry(menu, context, "folder.badge.plus", "Add Folder", [&gs] { gs.addFolder(); });
    menu.addSeparator();
    addEntry(menu, context, "textformat.abc", "Add New Group",
             [&gs] { gs.appendSidebarItem(makeGroupHeader("", true)); });
    addEntry(menu, context, "square.grid.3x1.below.line.grid.1x2.fill", "Add Seperator",
             [&gs] { gs.appendSidebarItem(makeGroupHeader("-", false)); });
    // Read once while the menu is built; an open menu does not follow a later change.
    if (!gs.mailSourceEnabled()) {
        menu.addSeparator();
        addEntry(menu, context, "tray.full", "Enable Apple Mail",
                 [&gs] { gs.showModalSheet(models::sheets::ModalSheetViewStates::mailOnboarding); });
    }
}

} // namespace trovix::ui
