/*
 * Builds the main window's menu bar and turns a chosen entry into a call on the shared
 * GlobalStateViewModel or on a handler the owner supplied. build sets up the bar once; fill makes
 * the menus, and makes them anew after a palette change because the icons are drawn in the text
 * colour. The File menu has a path of its own: fileMenuEntries turns the sidebar's items into
 * plain data, rebuildFileMenu makes actions from it, and run carries out the chosen one. Handlers
 * may be empty, and their entries are then left out, disabled or without effect.
 */
#include "Trovix/app/window/MainMenu.hpp"

#include "OrvDirectContact/DirectContactText.hpp"
#include "OrvEndpoints/OrvEndpoints.hpp"
#include "OrvFeedbackKitUI/FeedbackAttention.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/app/window/internal/QtText.hpp"
#include "Trovix/crash/CrashReporter.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "UlaTools/MailtoUrl.hpp"
#include "UlaViewModels/OpenWithApplications.hpp"
#include "UlaViews/AlertBox.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

namespace trovix::app::window {
using internal::q;

using models::sidebar::SidebarItemTypes;
using Kind = FileMenuEntry::Kind;

namespace {

// Ctrl+1 … Ctrl+9 go to the first nine folders.
constexpr int lastNumberedFolder = 9;
// Open With lists the first applications the desktop names, no more.
constexpr std::size_t maximumOpenWithApplications = 10;

// A settings key with the address handed to the settings as its fallback.
struct LinkDefault {
    const char* key;
    const char* url;
};
const LinkDefault linkDefaults[] = {
    {HelpLinks::manualPageKey, "https://store.velmar.software/trovix/manual"},
    {HelpLinks::mobileAppPageKey, "https://store.velmar.software/trovix-mobile"},
    {HelpLinks::newsletterPageGermanKey, "https://store.velmar.software/de/newsletter?source=app:trovix"},
    {HelpLinks::newsletterPageEnglishKey, "https://store.velmar.software/en/newsletter?source=app:trovix"},
    {HelpLinks::termsOfUseGermanKey, "https://store.velmar.software/de/terms"},
    {HelpLinks::termsOfUseEnglishKey, "https://store.velmar.software/en/terms"},
    {HelpLinks::privacyGermanKey, "https://store.velmar.software/de/privacy"},
    {HelpLinks::privacyEnglishKey, "https://store.velmar.software/en/privacy"},
};

// Lower case because isGerman compares with a lower-case prefix: "de-AT" becomes "de-at". Without
// any language listed the answer is English.
std::string firstPreferredLanguage() {
    const QStringList languages = QLocale().uiLanguages();
    return languages.isEmpty() ? std::string("en") : languages.front().toLower().toStdString();
}

} // namespace

// A prefix test, so "de" and "de-at" both count. It is case-sensitive and relies on the caller for
// lower case.
bool HelpLinks::isGerman(const std::string& language) {
    return language.starts_with("de");
}

std::string HelpLinks::value(const char* key) {
    // The string_view makes this a comparison of the texts, not of the pointers. A key that isn't
    // in the table gives an empty string.
    for (const auto& link : linkDefaults)
        if (std::string_view(link.key) == key) return platform::SettingsStore::standard().stringValue(key, link.url);
    return {};
}

// Makes the File menu's content without touching a widget: first the sidebar's items in their
// order, then the fixed commands. An entry that carries a sidebarItem stands for that item; the
// fixed commands carry none, and rebuildFileMenu tells the two apart by this.
std::vector<FileMenuEntry> fileMenuEntries(const models::sidebar::SidebarItemList& items, bool mailSourceEnabled) {
    std::vector<FileMenuEntry> entries;
    // The next digit to give out. AI folders and searchable folders share one count: after a
    // shortcut, a folder and an AI folder, the folder has Ctrl+1 and the AI folder Ctrl+2.
    int counter = 1;
    for (const auto& item : items) {
        // An item may have no pimItem; its name is then empty.
        const std::string name = item.pimItem ? item.pimItem->fileName() : std::string();
        FileMenuEntry entry;
        entry.sidebarItem = item;
        switch (item.sidebarItemType) {
        case SidebarItemTypes::groupHeader:
            // Headings and separators can't be chosen, so they carry no item.
            entry.sidebarItem.reset();
            // A group title of "-" asks for a line. A group without a title becomes a heading with
            // empty text.
            if (item.groupTitle == "-") {
                entry.kind = Kind::separator;
            } else {
                entry.kind = Kind::header;
                entry.title = item.groupTitle.value_or("");
            }
            break;
        case SidebarItemTypes::shortcut:
            entry = {Kind::item, name, MenuAction::selectSidebarItem, "bookmark", std::nullopt, item};
            break;
        case SidebarItemTypes::scannedFiles:
            // Because the entry carries its item, the word "Scans" is shown as it stands and isn't
            // looked up as a text key.
            entry = {Kind::item, item.pimItem ? name : "Scans", MenuAction::selectSidebarItem, "scanner", std::nullopt,
                     item};
            break;
        case SidebarItemTypes::aiFolderPimItem:
        case SidebarItemTypes::searchableFolderPimItem: {
            const bool ai = item.sidebarItemType == SidebarItemTypes::aiFolderPimItem;
            entry = {Kind::item, name, MenuAction::selectSidebarItemAsFolder,
                     ai ? "square.stack.3d.up.badge.automatic" : "folder",
                     counter <= lastNumberedFolder ? std::optional(counter) : std::nullopt, item};
            // Counts on past nine, so the tenth folder and those after it get no digit.
            ++counter;
            break;
        }
        // These are selected like folders but take no digit and leave the count alone.
        case SidebarItemTypes::none:
        case SidebarItemTypes::appleMailSource:
            entry = {Kind::item, name, MenuAction::selectSidebarItemAsFolder, "folder", std::nullopt, item};
            break;
        }
        entries.push_back(std::move(entry));
    }
    // For the fixed commands. Their titles are passed through text() in rebuildFileMenu, since
    // they have no sidebarItem.
    auto fixed = [&](std::string title, MenuAction action, std::string icon) {
        entries.push_back({Kind::item, std::move(title), action, std::move(icon), std::nullopt, std::nullopt});
    };
    entries.push_back({Kind::separator, {}, MenuAction::none, {}, std::nullopt, std::nullopt});
    fixed("Search", MenuAction::handleSearch, "magnifyingglass");
    fixed("Open Document", MenuAction::openCurrentDocument, "arrow.up.doc");
    fixed("Open With", MenuAction::openWith, "arrow.up.forward.app");
    fixed("Info", MenuAction::showDocumentInfo, "info.circle");
    entries.push_back({Kind::separator, {}, MenuAction::none, {}, std::nullopt, std::nullopt});
    fixed("Add Folder", MenuAction::handleAddFolder, "plus.square");
    // The title names what choosing the entry will do, so it is the opposite of the present state.
    fixed(mailSourceEnabled ? "Disable Apple Mail" : "Enable Apple Mail", MenuAction::handleToggleAppleMail,
          "envelope.badge");
    entries.push_back({Kind::separator, {}, MenuAction::none, {}, std::nullopt, std::nullopt});
    fixed("exifMenuBatchEdit", MenuAction::handleExifBatchEdit, "photo.stack");
    return entries;
}

// Tells whether an action makes sense with or without a shown document. Open With stays available
// without one, because its submenu then says that nothing is selected.
bool isMenuActionEnabled(MenuAction action, bool documentShown) {
    switch (action) {
    case MenuAction::openCurrentDocument:
    case MenuAction::showDocumentInfo: return documentShown;
    case MenuAction::none:
    case MenuAction::selectSidebarItem:
    case MenuAction::selectSidebarItemAsFolder:
    case MenuAction::handleSearch:
    case MenuAction::openWith:
    case MenuAction::handleAddFolder:
    case MenuAction::handleToggleAppleMail:
    case MenuAction::handleExifBatchEdit: return true;
    }
    // Reached only by a value that none of the cases names. The switch has no default, which lets
    // the compiler point out an action added later.
    std::abort();
}

// Switches to the folder state before it sets the selection, so whoever reacts to the new
// selection finds the state in place. State and focus are set only when they differ; the selection
// is set each time.
void selectSidebarItemAsFolder(state::GlobalStateViewModel& gs, const models::sidebar::SidebarItem& item) {
    if (gs.userinterfaceState() != models::search::UserinterfaceStates::folder)
        gs.setUserinterfaceState(models::search::UserinterfaceStates::folder);
    gs.setSelectedSidebarItem(item);
    if (gs.focusedField() != models::search::FocusedField::sidebarView) gs.setFocusedField(models::search::FocusedField::sidebarView);
}

// Only asks for the opposite state. The File menu's title follows when its entries are next
// rebuilt.
void toggleAppleMail(state::GlobalStateViewModel& gs) {
    gs.requestAppleMailSourceEnabled(!gs.mailSourceEnabled());
}

// The view model is a QObject and can't be copied: it is held by reference and must outlive the
// menu. The handlers are moved in and have to be complete before build, which leaves out entries
// for some of the missing ones.
MainMenu::MainMenu(state::GlobalStateViewModel& gs, MainMenuHandlers h, QObject* parent)
    : QObject(parent), gs(gs), handlers(std::move(h)) {}

// Call it once, with the bar already placed in its window: the F10 shortcut belongs to
// bar->window(), which is the bar itself as long as it has no parent. A second call would add a
// second F10 shortcut, and Qt activates neither of two that share a key.
void MainMenu::build(QMenuBar* bar) {
    menuBar = bar;
    bar->installEventFilter(this);
    // F10 opens the first menu, as on the desktop's other windows.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
    connect(f10, &QShortcut::activated, this, [this] {
        if (!menuBar->actions().isEmpty()) menuBar->setActiveAction(menuBar->actions().front());
    });
    // New sidebar items change the File menu just as a new document does, so both take the same
    // way.
    connect(&gs, &state::GlobalStateViewModel::sidebarItemsChanged, this, &MainMenu::documentChanged);
    fill(bar);
}

// Watches for a palette change and passes the event on in any case, so the bar can handle it too.
bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menuBar && event->type() == QEvent::PaletteChange && !refillQueued) {
        // Once per burst of palette changes, after they are all in.
        refillQueued = true;
        // With this as the context, the call is dropped if the MainMenu is destroyed before it
        // runs.
        QTimer::singleShot(0, this, [this] {
            // Reset before the filling, so a palette change that arrives meanwhile queues another
            // refill.
            refillQueued = false;
            // The bar owns the menus it made; they go with their entries.
            const auto menus = menuBar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
            menuBar->clear();
            qDeleteAll(menus);
            // The File menu has just been deleted with the others. The null keeps documentChanged
            // and rebuildFileMenu off it until fill stores the new one.
            file = nullptr;
            fill(menuBar);
        });
    }
    return QObject::eventFilter(watched, event);
}

// Appends all menus to a bar that must be empty; eventFilter clears it before a second filling.
// Which optional entries appear is settled here from the handlers, while the content of the File
// menu is left to rebuildFileMenu.
void MainMenu::fill(QMenuBar* bar) {
    const QColor ink = bar->palette().color(QPalette::WindowText);
    auto icon = [ink](const char* name) { return ula::views::symbolIcon(name, ink); };

    QMenu* application = bar->addMenu(tr("Trovix"));
    application->setObjectName("ApplicationMenu");
    application->addAction(tr("About Trovix"), this, [bar] {
        // As wide as its title needs, as the application's other boxes are.
        auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Trovix"),
                                    QStringLiteral("Trovix %1").arg(QApplication::applicationVersion()),
                                    QMessageBox::Ok, bar->window());
        box->setObjectName("AboutBox");
        box->setIconPixmap(QApplication::windowIcon().pixmap(64));
        ula::views::keepTitleWhole(box);
        // open() returns at once and leaves the box showing, so the box has to delete itself when
        // it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    if (handlers.checkForUpdates) {
        application->addSeparator();
        application->addAction(q(text("menuCheckForUpdates")), this, handlers.checkForUpdates);
    }
    if (handlers.showPreferences) {
        application->addSeparator();
        application->addAction(tr("Preferences…"), QKeySequence(QStringLiteral("Ctrl+,")), this,
                               handlers.showPreferences);
    }
    if (handlers.quit) {
        application->addSeparator();
        application->addAction(tr("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), this, handlers.quit);
    }

    file = bar->addMenu(tr("File"));
    file->setObjectName("FileMenu");
    connect(file, &QMenu::aboutToShow, this, &MainMenu::rebuildFileMenu);
    // Filled now as well as on opening: the shortcuts belong to the actions, and Ctrl+F or Ctrl+1
    // would do nothing until the menu had been opened once.
    rebuildFileMenu();

    // The editing commands go to the widget with the keyboard focus.
    QMenu* edit = bar->addMenu(tr("Edit"));
    edit->setObjectName("EditMenu");
    // Calls the slot by its name on whichever widget has the focus at that moment. A widget
    // without such a slot, or no focus at all, leaves the command without effect.
    auto toFocus = [](const char* slot) {
        return [slot] {
            if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
        };
    };
    edit->addAction(tr("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")), this, toFocus("undo"));
    edit->addAction(tr("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")), this, toFocus("redo"));
    edit->addSeparator();
    edit->addAction(tr("Cut"), QKeySequence(QStringLiteral("Ctrl+X")), this, toFocus("cut"));
    edit->addAction(tr("Copy"), QKeySequence(QStringLiteral("Ctrl+C")), this, toFocus("copy"));
    edit->addAction(tr("Paste"), QKeySequence(QStringLiteral("Ctrl+V")), this, toFocus("paste"));
    edit->addAction(tr("Select All"), QKeySequence(QStringLiteral("Ctrl+A")), this, toFocus("selectAll"));

    QMenu* view = bar->addMenu(tr("View"));
    view->setObjectName("ViewMenu");
    QAction* fullScreen = view->addAction(tr("Toggle Full Screen"), this, [bar] {
        QWidget* window = bar->window();
        // The exclusive or flips the full screen bit alone, so a maximized window is still
        // maximized after it leaves full screen.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
    // F11, where the desktop's programs have it, and the key of the first layout.
    fullScreen->setShortcuts({QKeySequence(Qt::Key_F11), QKeySequence(QStringLiteral("Ctrl+Meta+F"))});
    fullScreen->setObjectName("menu-toggle-full-screen");

    QMenu* windowMenu = bar->addMenu(tr("Window"));
    windowMenu->setObjectName("WindowMenu");
    windowMenu->addAction(tr("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), this,
                          [bar] { bar->window()->showMinimized(); });
    windowMenu->addAction(tr("Zoom"), this, [bar] {
        QWidget* window = bar->window();
        window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    windowMenu->addSeparator();
    if (handlers.showMainWindow)
        windowMenu->addAction(tr("Main Window"), QKeySequence(QStringLiteral("Ctrl+0")), this, handlers.showMainWindow);
    windowMenu->addAction(tr("Keyboard Shortcuts"), this,
                          [this] { gs.showModalSheet(models::sheets::ModalSheetViewStates::keyboardShortcuts); });
    windowMenu->addAction(tr("Show Busy Sheet"), this, [this] {
        gs.showModalSheet(models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing);
    });

    QMenu* help = bar->addMenu(tr("Help"));
    help->setObjectName("HelpMenu");
    // Read at filling time, so the choice between the German and the English pages holds until the
    // bar is filled again.
    const bool german = HelpLinks::isGerman(firstPreferredLanguage());
    // Makes a callback that shows the open-link alert instead of opening the page directly. The
    // address is read from the settings when the entry is chosen, so a changed setting counts
    // without a new menu.
    auto confirmed = [this](const char* key) { return [this, key] { gs.showOpenLinkAlert(HelpLinks::value(key)); }; };
    if (const auto& store = handlers.feedback) {
        // The title carries the number of entries with unread replies.
        QPointer<QAction> feedback = help->addAction(icon("bubble.left.and.bubble.right"), {}, this,
                                                     [weak = std::weak_ptr(store)] {
                                                         // The action holds the store weakly and so doesn't
                                                         // keep it alive; with the store gone, choosing the
                                                         // entry does nothing. The entry to open is asked for
                                                         // at the click, as unread replies change while the
                                                         // menu stays.
                                                         if (auto owner = weak.lock()) owner->open(owner->latestUnreadFocus());
                                                     });
        feedback->setObjectName("menu-feedback");
        // May be called by the store after a refill has deleted this action. The QPointer is null
        // by then, and the call returns without touching anything.
        auto retitle = [feedback, weak = std::weak_ptr(store)] {
            const auto owner = weak.lock();
            // "&&": a single "&" would mark the next letter as the item's mnemonic.
            if (!feedback) return;
            // With the store gone the count is taken as zero.
            feedback->setText(q(orv::ui::feedbackMenuTitle(owner ? owner->unreadCount() : 0)).replace('&', "&&"));
            // The new title gets its letter again.
            if (auto* menu = qobject_cast<QMenu*>(feedback->parent())) ula::views::giveMnemonics(menu->actions());
        };
        // The action was added without a title and gets its first one here; the observer below
        // takes care of later changes.
        retitle();
        store->addObserver([retitle](orv::FeedbackStore::Property property) {
            if (property == orv::FeedbackStore::Property::unreadCount) retitle();
        });
        help->addSeparator();
    }
    help->addAction(icon("newspaper"), tr("Subscribe to News…"), this,
                    confirmed(german ? HelpLinks::newsletterPageGermanKey : HelpLinks::newsletterPageEnglishKey));
    // Direct contact is offered only together with the feedback store.
    if (handlers.feedback) {
        auto* contact = help->addAction(icon("phone"), q(orv::DirectContactText::button()), this, [this] {
            gs.showModalSheet(models::sheets::ModalSheetViewStates::directContact);
        });
        contact->setObjectName("menu-direct-contact");
    }
    help->addAction(icon("exclamationmark.triangle"), tr("Send Crash Report…"), this,
                    [] { trovix::crash::CrashReporter::shared().offerReport(false); })
        ->setObjectName("menu-send-crash-report");
    help->addAction(icon("envelope"), tr("Write us an eMail"), this, [this] {
        // Tested when the entry is chosen, so the entry is there without a handler too and then
        // does nothing.
        if (handlers.openUrl) handlers.openUrl(ula::mailtoUrl(orv::OrvEndpoints::supportEmailAddress(), "Trovix", ""));
    });
    help->addAction(icon("arrow.down.app"), tr("Mobile App"), this, confirmed(HelpLinks::mobileAppPageKey));
    help->addAction(icon("book"), tr("Manual"), this, confirmed(HelpLinks::manualPageKey));
    help->addSeparator();
    help->addAction(icon("keyboard.badge.ellipsis"), tr("Keyboard Shortcuts"), this,
                    [this] { gs.showModalSheet(models::sheets::ModalSheetViewStates::keyboardShortcuts); });
    help->addSeparator();
    help->addAction(icon("arrow.triangle.2.circlepath"), tr("Show Busy Sheet"), this,
                    [this] { gs.showModalSheet(models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing); });
    help->addSeparator();
    help->addAction(icon("text.book.closed"), tr("Terms of Use (EULA)"), this,
                    confirmed(german ? HelpLinks::termsOfUseGermanKey : HelpLinks::termsOfUseEnglishKey));
    help->addAction(icon("text.book.closed"), tr("Privacy Policy"), this,
                    confirmed(german ? HelpLinks::privacyGermanKey : HelpLinks::privacyEnglishKey));

    // Alt and a letter open a menu and choose its entries (the File menu's
    // get theirs as it is filled).
    ula::views::giveMnemonics(bar->actions());
    for (QMenu* menu : {application, edit, view, windowMenu, help}) ula::views::giveMnemonics(menu->actions());
}

// Makes the entries anew from the present sidebar, mail and document state. It runs from fill,
// before the menu opens, and from documentChanged.
void MainMenu::rebuildFileMenu() {
    if (!file) return;
    file->clear();
    const QColor ink = file->palette().color(QPalette::WindowText);
    // False both without the handler and when the handler has no document to name.
    const bool documentShown = handlers.shownDocument && handlers.shownDocument().has_value();
    for (const auto& entry : fileMenuEntries(gs.sidebarItems(), gs.mailSourceEnabled())) {
        switch (entry.kind) {
        case Kind::separator:
            file->addSeparator();
            // Goes to the next entry. A break would leave only the switch and run into the code
            // for ordinary items below.
            continue;
        case Kind::header:
            // Disabled, as a heading is there to be read and not chosen.
            file->addAction(ula::views::plainLabel(entry.title))->setEnabled(false);
            continue;
        case Kind::item:
            break;
        }
        QAction* action = nullptr;
        if (entry.action == MenuAction::openWith) {
            QMenu* openWith = file->addMenu(ula::views::symbolIcon(entry.icon, ink), tr("Open With"));
            openWith->setObjectName("OpenWithMenu");
            // Filled when it opens: the File menu is rebuilt at every new
            // document, and reading the desktop's applications then is waste.
            connect(openWith, &QMenu::aboutToShow, this, [this, openWith] { rebuildOpenWithMenu(openWith); });
            // Skips the shortcuts and the enabling below: the submenu can be opened without a
            // document.
            continue;
        }
        // Folder names are the user's: shown as they are. The fixed entries keep
        // their texts.
        const QString title = entry.sidebarItem ? ula::views::plainLabel(entry.title) : q(text(entry.title));
        // The callback keeps a copy of the entry, since the list is gone after the loop and the
        // sidebar may have changed by the time the entry is chosen.
        action = file->addAction(ula::views::symbolIcon(entry.icon, ink), title, this, [this, entry] { run(entry); });
        if (entry.digit) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(*entry.digit)));
        if (entry.action == MenuAction::handleSearch) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
        if (entry.action == MenuAction::openCurrentDocument) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
        if (entry.action == MenuAction::showDocumentInfo) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
        if (entry.action == MenuAction::handleAddFolder) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
        if (entry.action == MenuAction::handleExifBatchEdit) action->setObjectName("exifMenuBatchEdit");
        // Info needs the handler for its panel as well as a document, because run could do nothing
        // without it.
        action->setEnabled(isMenuActionEnabled(entry.action, documentShown) &&
                           (entry.action != MenuAction::showDocumentInfo || handlers.toggleInfoPanel));
    }
    // Comes last, when the menu has its entries; clearing the menu took the earlier letters away
    // with the old actions.
    ula::views::giveMnemonics(file->actions());
}

// Keeps the closed menu current as well, since a disabled action ignores its shortcut: without
// this, Ctrl+O would stay dead after the first document is shown until the menu is opened.
void MainMenu::documentChanged() {
    // An open menu is rebuilt when it opens next; its entries stay while it shows.
    if (file && !file->isVisible()) rebuildFileMenu();
}

// Runs at each opening of the submenu, so the list fits the document shown at that time.
void MainMenu::rebuildOpenWithMenu(QMenu* menu) {
    menu->clear();
    const auto shown = handlers.shownDocument ? handlers.shownDocument() : std::nullopt;
    if (!shown) {
        // A disabled line in place of the applications says why there are none.
        menu->addAction(tr("nothing selected"))->setEnabled(false);
        return;
    }
    auto applications = ula::viewmodels::applicationsForFile(shown->url());
    // Only ever shortens: of 14 applications the first ten stay. With three, an unguarded resize
    // would add seven empty entries.
    if (applications.size() > maximumOpenWithApplications) applications.resize(maximumOpenWithApplications);
    for (const auto& application : applications) {
        QAction* action =
            menu->addAction(QIcon::fromTheme(q(application.icon)), ula::views::plainLabel(application.name));
        // The document shown when the application is chosen is the one opened.
        connect(action, &QAction::triggered, this, [this, application] {
            // The document may have gone since the menu was filled; nothing is opened then.
            if (auto now = handlers.shownDocument ? handlers.shownDocument() : std::nullopt)
                ula::viewmodels::openWithApplication(application, now->url());
        });
    }
    ula::views::giveMnemonics(menu->actions());
}

// Carries out an entry of the File menu, from a click or from its shortcut. Entries that need an
// item or a handler do nothing when it is missing.
void MainMenu::run(const FileMenuEntry& entry) {
    switch (entry.action) {
    case MenuAction::selectSidebarItem:
        // Sets the selection alone and leaves the interface state and the focus as they are,
        // unlike the folder case below.
        if (entry.sidebarItem) gs.setSelectedSidebarItem(entry.sidebarItem);
        return;
    case MenuAction::selectSidebarItemAsFolder:
        if (entry.sidebarItem) selectSidebarItemAsFolder(gs, *entry.sidebarItem);
        return;
    case MenuAction::handleSearch: return gs.activateSearch();
    case MenuAction::openCurrentDocument:
        // Asks for the document again rather than relying on the enabled state, which dates from
        // the last rebuild.
        if (auto shown = handlers.shownDocument ? handlers.shownDocument() : std::nullopt)
            ula::viewmodels::openWithDefaultApplication(shown->url());
        return;
    case MenuAction::handleAddFolder: return gs.addFolder();
    case MenuAction::handleToggleAppleMail: return toggleAppleMail(gs);
    case MenuAction::handleExifBatchEdit: return handleExifBatchEdit();
    case MenuAction::showDocumentInfo:
        if (handlers.toggleInfoPanel) handlers.toggleInfoPanel();
        return;
    case MenuAction::none:
    // Open With acts through its submenu, whose applications have callbacks of their own.
    case MenuAction::openWith: return;
    }
}

// Lets the user pick image files and passes them to the batch editor. A pickImageFiles handler,
// where one is set, takes the place of the application's own file dialog.
void MainMenu::handleExifBatchEdit() {
    const auto files = handlers.pickImageFiles
                           ? handlers.pickImageFiles()
                           : ui::metadata::ExifBatchEditorWindowController::pickImageFiles(
                                 QApplication::activeWindow(), q(text("exifBatchFilesPickerPrompt")));
    // An empty list, as after a dialog in which nothing was picked, ends it here. The handler is
    // tested now because the queued call below uses it without a further look.
    if (files.empty() || !handlers.showBatchEditor) return;
    // Once the file dialog is gone and its window has the focus back, so the
    // batch window comes up in front of it.
    QMetaObject::invokeMethod(this, [this, files] { handlers.showBatchEditor(files); }, Qt::QueuedConnection);
}

} // namespace trovix::app::window
