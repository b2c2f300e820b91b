/*
 * Connects the application's global state to Qt windows: it creates the main window, its menu, the
 * settings window, the sheets and the alerts, and answers requests to show, hide or fade them. The
 * order of calls matters: installPanes and buildMainMenu store what createMainWindow then reads to
 * fill the window. Many callbacks capture this object and look up the window when they run, so
 * they cope with a window that does not exist yet. The window stays null until createMainWindow,
 * and the methods that need it test for that first. The settings window is built on its first
 * showing and reused afterwards.
 */
#include "Trovix/app/window/WidgetShellViews.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"
#include "Trovix/preferences/PreferencesView.hpp"
#include "Trovix/state/FeedbackSupport.hpp"
#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/app/window/UpdateDialogs.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/app/window/internal/QtText.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/list/ListColumnContainerView.hpp"
#include "Trovix/ui/mail/MailDetailsView.hpp"
#include "Trovix/ui/mail/MailHitListView.hpp"
#include "Trovix/ui/mail/MailIndexProgressBar.hpp"
#include "Trovix/ui/list/ListSearchHeaderView.hpp"
#include "Trovix/ui/list/QuickLookPanel.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "Trovix/ui/sidebar/SidebarView.hpp"
#include "Trovix/ui/transcript/DuplicateView.hpp"
#include "Trovix/ui/transcript/InfoPanel.hpp"
#include "Trovix/ui/transcript/TranscriptPane.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/AlertBox.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace trovix::app::window {
using internal::q;

namespace {

/// How long the faded window is given to draw before the application ends.
constexpr int fadeDrawMilliseconds = 50;

} // namespace

// Members are initialised in the order the class declares them, not in the order listed here. The
// sheet host has its initialiser in the class and is declared before the sheet presenter and the
// disk-space watcher, so it exists when both receive it. Moving it below them would hand them an
// object not yet constructed. The window lambdas may only run after construction, because the
// window pointer is declared after the state views.
WidgetShellViews::WidgetShellViews(state::GlobalStateViewModel& gs, QDBusConnection desktopBus)
    : gs(gs), systemColorScheme(std::move(desktopBus)),
      stateViews([this]() -> QWidget* { return window.get(); },
                 [this]() -> QWidget* { return window ? window->paneWidget(app::window::Pane::list) : nullptr; }),
      sheets({.style = pimStyle,
              .host = sheetHost,
              .progressItems =
                  [] {
                      // Both values are read anew on each call: the list of running items, and
                      // whether any document job is still pending, so 0 jobs gives false and 3
                      // give true.
                      auto& registry = indexing::CoreManagerData::shared();
                      return models::sheets::ProcessingProgressModel::Snapshot{registry.progressAync().progressItems(),
                                                                               registry.pendingDocumentJobs() > 0};
                  },
              .freeDiskSpace = &indexing::CoreManagerData::availableDiskSpace,
              .aiFolderPages =
                  [this](models::sheets::SheetContent content, QWidget* parent) {
                      // Written with this-> because the plain name would mean the constructor's
                      // parameter, which the lambda does not capture.
                      return ui::makeAiFolderSetupPage(content, {pimStyle, sheetHost, this->gs, {}}, parent);
                  },
              .feedbackStore = [] { return state::sharedFeedbackStore(); },
              .directContactStore = [] { return state::sharedDirectContactStore(); }}),
      diskSpace(sheetHost, &indexing::CoreManagerData::availableDiskSpace) {
    // Before the first window: every window reads as one to a screen reader.
    ula::views::installAccessibleRoles();
    // The global state and the alert functions get plain pointers to members of this object, so
    // the destructor has to take them back.
    gs.setViews(&stateViews);
    ula::setAlertPresenter(&alertBoxes);
    ui::followSystemColorScheme(pimStyle, systemColorScheme);
    pimStyle.applySelectedStyle();
    // Every widget draws with the palette of the chosen look (Light or Dark).
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ula::views::followStyle(*application, pimStyle);
    // Once the event loop runs, the main window exists to carry the sheet.
    QTimer::singleShot(0, &pimStyle, [this] { diskSpace.start(); });
}

WidgetShellViews::~WidgetShellViews() {
    // Both registrations are cleared here, before the members are destroyed, so that no alert or
    // panel request can reach a presenter that is already gone.
    ula::setAlertPresenter(nullptr);
    gs.setViews(nullptr);
}

// createMainWindow looks at the models only once, so a call after it leaves the window without
// pane views. A second call would destroy the first models, which the views built by buildPanes
// refer to.
void WidgetShellViews::installPanes(indexing::CoreManagerData& registry, models::search::ListSearchViewModel& searchList) {
    panes = std::make_unique<PaneModels>(gs, registry, searchList, platform::SettingsStore::standard());
    details = &panes->details;
    folderList = &panes->folderList;
}

// Needs both the models and the window, and dereferences them without a test; createMainWindow
// calls it only when the models are installed and the window has just been made. The views and
// lambdas keep references to the models, which works because the models are declared before the
// window and so are destroyed after it.
void WidgetShellViews::buildPanes() {
    auto& models = *panes;
    auto* sidebar = new ui::SidebarView(
        gs, pimStyle,
        ui::SidebarServices{.registry = &models.registry,
                            .showPreferences =
                                [this] {
                                    // The stored action is looked up at the click, so it is tested
                                    // here in case none was set.
                                    if (menuActions.showPreferences) menuActions.showPreferences();
                                },
                            .chooseItems = {},
                            .dropOnSidebar =
                                [&models](const std::vector<std::filesystem::path>& dropped) {
                                    for (const auto& url : dropped) models.drops.addDroppedSidebarUrl(url);
                                }});
    sidebar->setObjectName("sidebarView");
    // The sidebar is the context object of the connection, which ends with it. When no item is
    // shown, the sidebar gets an empty optional instead of an address.
    QObject::connect(&models.details, &models::detail::DetailsViewModel::itemChanged, sidebar, [sidebar, &models] {
        const auto& item = models.details.item();
        sidebar->setSelectedDetailUrlString(item ? std::optional(item->urlString()) : std::nullopt);
    });
    // The recent scans row shows the unread count.
    const auto showUnreadScans = [this, sidebar] { sidebar->setUnreadScanCount(gs.unreadScanCount()); };
    QObject::connect(&gs, &state::GlobalStateViewModel::unreadScanCountChanged, sidebar, showUnreadScans);
    QObject::connect(&gs, &state::GlobalStateViewModel::sharingEnabledRefreshHackChanged, sidebar, showUnreadScans);
    // The signals report only later changes, so the present count is set once by hand.
    showUnreadScans();
    window->setPaneWidget(Pane::sidebar, sidebar);

    auto* list = new ui::list::ListColumnContainerView(
        {gs, models.searchList, models.folderList, pimStyle, models.settings});
    list->setObjectName("listView");
    // Runs each time the list asks for a duplicates view of a folder. Each view gets its own scan
    // model, whose ownership moves into it, fed by the registry's items below that root.
    list->setDuplicatesViewFactory([this, &models](const std::filesystem::path& root) -> QWidget* {
        return new ui::transcript::DuplicateView(
            pimStyle, gs,
            std::make_unique<models::duplicates::DuplicatesScanViewModel>(
                root, models.hosts, models::duplicates::registryItemSource(models.registry, root)));
    });
    const ui::list::FilterModels filterModels{models.searchFilter, models.searchList, pimStyle,
                                              models.settings.doubleValue(SettingsKeys::listFontSizeKey, 13)};
    // Made before the search header, which takes a reference to it. Both get the same filter
    // models, so the floating panel and the header work on one filter.
    filterPanel = std::make_unique<ui::list::FilterPanelController>(filterModels, models.settings);
    list->setSearchHeader(new ui::list::ListSearchHeaderView({gs, filterModels, models.settings,
                                                              [this] {
                                                                  if (menuActions.showPreferences)
                                                                      menuActions.showPreferences();
                                                              }},
                                                             *filterPanel));
    // The mail indexer's strip above a listed mailbox, and the mail rows rebuilt while it runs.
    auto* mailProgress = new ui::mail::MailIndexProgressBar(
        pimStyle, models.settings.doubleValue(SettingsKeys::listFontSizeKey, 13));
    // The strip and the folder list follow the same shared indexer, so the progress shown and the
    // rows rebuilt belong to one run.
    mailProgress->follow(mail::AppleMailIndexer::shared());
    list->setMailProgressBar(mailProgress);
    models.folderList.followMailIndexer(mail::AppleMailIndexer::shared());
    window->setPaneWidget(Pane::list, list);

    // The detail pane with the transcript at its right edge.
    auto* detailRow = new QWidget;
    detailRow->setObjectName("detailView");
    auto* row = new QHBoxLayout(detailRow);
    // No margins or spacing, so the transcript sits directly against the detail panel and the row
    // fills the whole pane.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* detailPanel = new ui::detail::DetailPanelView(gs, models.details, models.transcriptResults, models.registry,
                                                        pimStyle, models.settings, detailRow);
    // The Office offer opens the same terms view as the settings.
    detailPanel->setConsentPresenter(
        [this](QWidget* anchor) { trovix::preferences::presentLicenceAgreement(pimStyle, anchor); });
    detailPanel->setMailViewFactory([this, &models](const PimItem& mail) -> QWidget* {
        return new ui::mail::MailDetailsView(mail, pimStyle, gs, models.mailHits);
    });
    // The stretch of 1 gives the spare width to the detail panel; the transcript pane is added
    // below without a stretch and so gets none of it while the panel can grow.
    row->addWidget(detailPanel, 1);
    // Created without a parent and handed to the transcript pane below, which shows it. It
    // refreshes whenever another item is shown in the detail pane.
    auto* mailHitList = new ui::mail::MailHitListView(pimStyle, models.mailHits,
                                                      models.settings.doubleValue(SettingsKeys::listFontSizeKey, 13));
    QObject::connect(&models.details, &models::detail::DetailsViewModel::itemChanged, mailHitList,
                     &ui::mail::MailHitListView::refresh);
    row->addWidget(new ui::transcript::TranscriptPane(pimStyle, models.settings, gs, models.details,
                                                      models.transcriptResults, models.blocks, models.marks,
                                                      mailHitList, detailRow));
    window->setPaneWidget(Pane::detail, detailRow);

    auto* quickLook = new ui::list::QuickLookPanel(models.details.detailsImageLoaderAsync(), window.get());
    // The signal serves as a trigger: each one toggles the preview with the item that is current
    // at that moment.
    QObject::connect(&gs, &state::GlobalStateViewModel::quickLookTriggerChanged, quickLook,
                     [quickLook, &models] { quickLook->toggle(models.details.item()); });
    // createMainWindow tests this pointer after buildPanes to decide whether the menu gets its
    // info entry's action.
    info = std::make_unique<ui::transcript::InfoPanelController>(pimStyle, models.settings, models.details,
                                                                 window.get());
}

// The primary screen comes first, then the others in Qt's order: with screens A, B and C and B as
// primary, the result is B, A, C. The areas leave out space the desktop reserves, such as panels.
// Without any screen the list is empty.
QList<QRect> WidgetShellViews::screenGeometries() const {
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) areas << screen->availableGeometry();
    return areas;
}

// Measures a short text in 16 combinations, 4 sizes by 4 weights, and drops the result. Measuring
// makes Qt load each font now, so the first real text in that size and weight need not wait for
// it. The sample includes umlauts and digits to cover those glyphs too.
void WidgetShellViews::prewarmFonts() {
    for (int size : {11, 12, 13, 14}) {
        for (auto weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}) {
            QFont font = QApplication::font();
            font.setPointSize(size);
            font.setWeight(weight);
            QFontMetrics(font).boundingRect(QStringLiteral("Aäöü0123"));
        }
    }
}

void WidgetShellViews::buildMainMenu(const state::MainMenuActions& actions) {
    // Only stores the actions; the menu itself is built with the window, because it lives in the
    // window's menu bar.
    menuActions = actions;
}

void WidgetShellViews::createMainWindow(const QRect& frame, state::MainWindowEvents events) {
    window = std::make_unique<MainWindow>(std::move(events), MainWindowModels{.gs = &gs,
                                                                            .style = &pimStyle,
                                                                            .settings = &platform::SettingsStore::standard(),
                                                                            .details = details,
                                                                            .folderList = folderList,
                                                                            .transcriptResults =
                                                                                panes ? &panes->transcriptResults
                                                                                      : nullptr});
    // Has to come before the menu handlers are filled, since it creates the info panel controller
    // they test for.
    if (panes) buildPanes();
    MainMenuHandlers handlers;
    // These are copies taken now, so actions passed to buildMainMenu later do not reach this menu,
    // while the sidebar and the search header look theirs up at each click.
    handlers.showPreferences = menuActions.showPreferences;
    handlers.checkForUpdates = menuActions.checkForUpdates;
    handlers.quit = menuActions.quit;
    handlers.feedback = menuActions.feedback;
    handlers.showMainWindow = [this] { restoreMainWindow(); };
    handlers.shownDocument = [this]() -> std::optional<PimItem> { return details ? details->item() : std::nullopt; };
    handlers.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); };
    if (info) handlers.toggleInfoPanel = [this] { info->toggle(); };
    handlers.showBatchEditor = [this](const std::vector<std::filesystem::path>& files) {
        ui::metadata::ExifBatchEditorWindowController::show(
            files, {pimStyle, platform::SettingsStore::standard(), trovix::metadata::MetadataPresetStore::shared()});
    };
    menu = std::make_unique<MainMenu>(gs, std::move(handlers));
    menu->build(window->menuBar());
    // The menu is the receiver, so the connection ends with it. Without installed models there is
    // no document to follow.
    if (details)
        QObject::connect(details, &models::detail::DetailsViewModel::itemChanged, menu.get(), &MainMenu::documentChanged);
    // Placed before it is shown. The fit below takes the screen under the middle of the frame: one
    // at x 1920 and 800 wide has its middle at x 2319. If no screen lies there, for instance after
    // a monitor was unplugged, the primary screen's area is used.
    window->setGeometry(frame);
    // Its minimum gives way on a small screen before it first shows.
    if (const QScreen* screen = QGuiApplication::screenAt(frame.center()) ? QGuiApplication::screenAt(frame.center())
                                                                          : QGuiApplication::primaryScreen())
        window->fitToScreen(screen->availableGeometry(), {});
    window->show();
    window->raise();
    window->activateWindow();
}

std::optional<QRect> WidgetShellViews::mainWindowFrame() const {
    if (!window) return std::nullopt;
    // The same kind of rectangle createMainWindow sets, without the title bar and borders, so a
    // stored value can be passed back without the window drifting.
    return window->geometry();
}

bool WidgetShellViews::isMainWindowShownNormally() const {
    // Only hidden and minimised windows are ruled out; a maximised one counts as shown normally.
    return window && window->isVisible() && !window->isMinimized();
}

void WidgetShellViews::restoreMainWindow() {
    if (!window) return;
    // A minimised window would stay minimised with show(), so it needs showNormal(). Showing an
    // already visible window changes nothing, and the raise then brings it forward.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void WidgetShellViews::activateApplication() {
    // Unlike restoreMainWindow, this leaves a hidden window hidden.
    if (window && window->isVisible()) window->activateWindow();
}

void WidgetShellViews::fadeMainWindow(double opacity) {
    if (!window || !window->isVisible() || !window->centralWidget()) return;
    // The effect sits on the central widget, so the menu bar keeps its full opacity. Setting it
    // passes ownership to the widget, which deletes any earlier effect.
    auto* effect = new QGraphicsOpacityEffect(window->centralWidget());
    effect->setOpacity(opacity);
    window->centralWidget()->setGraphicsEffect(effect);
    window->repaint();
    QElapsedTimer drawn;
    drawn.start();
    // Keeps handling events until the time is up, since processEvents returns early once none are
    // waiting. After 20 of the 50 milliseconds, the next round gets at most 30. User input is
    // handled as well, so other handlers can run before this method returns.
    while (drawn.elapsed() < fadeDrawMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        static_cast<int>(fadeDrawMilliseconds - drawn.elapsed()));
}

void WidgetShellViews::showPreferencesWindow() {
    // Closing only hides the window, so this block runs once. The API server start and the phone
    // side are read here, and setting them later does not change the built panes.
    if (!preferences) {
        preferences = std::make_unique<QWidget>(nullptr, Qt::Window);
        preferences->setObjectName("PreferencesWindow");
        preferences->setWindowTitle(q(text("Preferences")));
        trovix::preferences::MoreOptionsPreferencesView::Actions more{
            .chooseFolder = [this] { return stateViews.chooseFolder(std::nullopt, std::nullopt); },
            .bookmarkedFolders = [] { return SecurityBookmarks().allBookmarkedUrls(); },
            .showModalSheet = [this](models::sheets::ModalSheetViewStates state) { gs.showModalSheet(state); },
            .quitApplication = [this] { gs.quitApplication(); },
            .feedbackStore = state::sharedFeedbackStore()};
        trovix::preferences::IntegrationsPreferencesView::Actions integrations{
            .startApiServer = apiServerStart, .quitApplication = [this] { gs.quitApplication(); }};
        trovix::models::preferences::SharingPaneServices sharing;
        // Without the phone side, the sharing services stay empty.
        if (mobileSharing) {
            // The folders object must already be held by a shared pointer, otherwise
            // shared_from_this throws.
            sharing.folders = mobileSharing->folders().shared_from_this();
            // The lambda holds its own shared pointer, so the manager lives at least as long as
            // the pane can call it.
            sharing.restartHTTPPolling = [manager = mobileSharing] { manager->restartHTTPPolling(); };
        }
        auto* content = new trovix::preferences::PreferencesView(pimStyle, gs, std::move(more), std::move(integrations),
                                                                 std::move(sharing), preferences.get());
        auto* layout = new QVBoxLayout(preferences.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // The size has to be set before the centring below, which computes with it.
        preferences->resize(content->sizeHint());
        // A settings window closes as the desktop's others do: Escape, Ctrl+W
        // and the desktop's own close key.
        // (each key once: two shortcuts on one key would block each other).
        QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
        // If the desktop's close keys are just Ctrl+W, only Escape is added and the list ends with
        // two keys.
        for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
            if (!closeKeys.contains(key)) closeKeys << key;
        for (const QKeySequence& key : closeKeys)
            QObject::connect(new QShortcut(key, preferences.get()), &QShortcut::activated, preferences.get(),
                             &QWidget::close);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centres the window in the usable area: 800 by 600 in an area of 1920 by 1040 at the
            // origin puts its top left corner at 560, 220. This happens only when the window is
            // built, so later calls do not place it again.
            QRect frame(QPoint(), preferences->size());
            frame.moveCenter(screen->availableGeometry().center());
            preferences->move(frame.topLeft());
        }
    }
    preferences->show();
    preferences->raise();
    preferences->activateWindow();
}

void WidgetShellViews::beginSheet(models::sheets::ModalSheetViewStates state,
                                  const std::optional<std::filesystem::path>&, int fontPointSize,
                                  std::function<void()> ended) {
    // Without a main window no sheet begins, and the ended callback is not called.
    if (window) sheets.begin(window.get(), state, fontPointSize, std::move(ended));
}

void WidgetShellViews::endSheet() {
    sheets.end();
}

void WidgetShellViews::showAlert(const state::AlertRequest& alert, std::function<void(int)> answered) {
    // Allocated on the heap because it outlives this call: open() below returns at once, and the
    // box deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Information, q(alert.title), q(alert.message), QMessageBox::NoButton,
                                window.get());
    std::vector<QAbstractButton*> buttons;
    for (const auto& title : alert.buttons) buttons.push_back(box->addButton(q(title), QMessageBox::AcceptRole));
    // The first title in the request becomes the default button, the one Return presses.
    if (!buttons.empty()) box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    ula::views::keepTitleWhole(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer is the button's index in the request, found by comparing pointers because the
    // platform may lay the buttons out in another order. With the titles Quit and Cancel, a click
    // on Cancel answers 1. If the request has no titles, Qt adds its own OK button, which is not
    // in the list, so nothing is answered. The list is captured by copy, as the local one ends
    // with this method.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answered = std::move(answered)](QAbstractButton* b) {
                         for (std::size_t i = 0; i < buttons.size(); ++i)
                             if (buttons[i] == b) answered(static_cast<int>(i));
                     });
    box->open();
}

void WidgetShellViews::openUrl(const std::string& url, double) {
    QDesktopServices::openUrl(QUrl(q(url)));
}

std::shared_ptr<orv::UpdatePresenter> WidgetShellViews::updatePresenter() {
    // The parent is looked up for each dialog, so the presenter can be made before the window. It
    // refers back to this object and must not be used after it is gone.
    return std::make_shared<UpdateDialogs>([this]() -> QWidget* { return window.get(); });
}

std::shared_ptr<orv::ForcedUpdateAlertPresenter> WidgetShellViews::forcedUpdatePresenter() {
    return std::make_shared<ForcedUpdateDialog>();
}

} // namespace trovix::app::window
