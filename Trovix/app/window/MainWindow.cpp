/*
 * Builds the main window and keeps its pages, toolbar and three-pane splitter in step with the
 * global state and the settings. The constructor makes the splash, start screen and main view, and
 * showContent picks one of them from the state. The first showEvent sizes the panes for the real
 * width. The toolbar stays hidden until splitViewAppeared fills it, which happens once, when the
 * main view is first on screen. Divider moves go through splitLayoutChanged, which rebuilds the
 * toolbar when the sidebar collapses or returns and realigns its separators with the splitter
 * handles. Single-shot timers hold back the saving of divider drags and the frame notice until
 * movement stops.
 */
#include "Trovix/app/window/MainWindow.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/state/StartupLog.hpp"
#include "Trovix/app/WindowFrame.hpp"
#include "Trovix/ui/chrome/BottomPathBarView.hpp"
#include "Trovix/ui/chrome/BottomProgressBarView.hpp"
#include "Trovix/ui/chrome/ContentViewTrvxIcon.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"
#include "Trovix/ui/chrome/KeyboardShortcutsHelper.hpp"
#include "Trovix/ui/chrome/ListToolbarContentView.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"
#include "Trovix/state/GlobalStateSheetHost.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViews/SymbolIcons.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace trovix::app::window {

namespace {

// A settled move, resize or divider drag: nothing has moved for this long.
constexpr int frameSettleMilliseconds = 300;
constexpr int bottomBarHeight = 28;

QWidget* placeholderPane(const char* objectName, const QString& title, int minimumWidth) {
    auto* pane = new QWidget;
    pane->setObjectName(objectName);
    pane->setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(pane);
    auto* label = new QLabel(title, pane);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return pane;
}

// The enumerator's value is used directly as the splitter index, so the order of Pane has to match
// the order in which buildMainView adds the panes: sidebar 0, list 1, detail 2.
int paneIndex(Pane pane) {
    return static_cast<int>(pane);
}

} // namespace

// The sidebar and the list have fixed minimums. The detail pane's is a member, because fitToScreen
// lowers it on a screen too small for the full width.
int MainWindow::paneMinimumWidth(Pane pane) const {
    switch (pane) {
    case Pane::sidebar:
        return sidebarMinimumWidth;
    case Pane::list:
        return listMinimumWidth;
    case Pane::detail:
        break;
    }
    return detailPaneMinimum;
}

// The order of construction matters: rebuildToolbar reads the splitter and the collapsed flag, so
// buildMainView has to run first, and showContent needs all three pages.
MainWindow::MainWindow(state::MainWindowEvents e, MainWindowModels m) : events(std::move(e)), models(m) {
    setObjectName("MainWindow");
    setWindowTitle("Trovix");
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);

    content = new QStackedWidget(this);
    content->setObjectName("ContentView");
    splash = new ui::ContentViewTrvxIcon(*models.style, content);
    content->addWidget(splash);
    startScreen = buildStartScreen();
    content->addWidget(startScreen);
    mainView = buildMainView();
    content->addWidget(mainView);
    setCentralWidget(content);

    toolbar = new QToolBar(tr("Toolbar"), this);
    toolbar->setObjectName("MainToolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setEnabled(false);
    // A secondary click on the toolbar shows no menu of the window's own;
    // its controls keep their menus.
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, toolbar);
    // Hidden until splitViewAppeared, so neither the splash nor a start screen shown at launch has
    // a toolbar above it.
    toolbar->setVisible(false);
    rebuildToolbar();

    shortcuts = new ui::KeyboardShortcutsHelper(
        *models.gs, models.details,
        {.toggleSidebar = [this] { toggleSidebar(); },
         .clearListSelection =
             [this] {
                 if (models.folderList) models.folderList->setSelectedItem(std::nullopt);
             },
         .reveal = {},
         .revealMail = {}},
        this);
    shortcuts->install(this);

    auto& gs = *models.gs;
    connect(&gs, &state::GlobalStateViewModel::asyncInitCompletedChanged, this, &MainWindow::showContent);
    connect(&gs, &state::GlobalStateViewModel::showTemplatesChanged, this, &MainWindow::showContent);
    connect(&gs, &state::GlobalStateViewModel::showTemplatesChanged, this, &MainWindow::updateToolbarForStartScreen);
    connect(&gs, &state::GlobalStateViewModel::processingBusyChanged, this, &MainWindow::updateBottomBar);
    connect(&gs, &state::GlobalStateViewModel::focusedFieldChanged, this, [this] {
        if (models.gs->focusedField() == models::search::FocusedField::sidebarView) focusSidebar();
    });
    showContent();
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::recordFocus);

    // The toolbar's items size themselves by the list font size; the bottom
    // bar follows its settings. Changes may come from any thread.
    auto onMain = [this](void (MainWindow::*work)()) {
        return
            [this, work](const std::string&) { ula::viewmodels::postQueued(this, [this, work] { (this->*work)(); }); };
    };
    // The ids are kept because the callbacks capture this window: the destructor has to remove
    // them.
    settingsListeners = {
        models.settings->addListener(SettingsKeys::listFontSizeKey, onMain(&MainWindow::rebuildToolbar)),
        models.settings->addListener(SettingsKeys::settingsShowPathBarKey, onMain(&MainWindow::updateBottomBar)),
        models.settings->addListener(SettingsKeys::showBusyIndicatorKey, onMain(&MainWindow::updateBottomBar)),
        models.settings->addListener(SettingsKeys::alwaysShowBusyIndicatorKey, onMain(&MainWindow::updateBottomBar)),
    };

    // A move or resize restarts this timer, so frameChanged runs once per burst, 300 ms after the
    // last event. Should the fit after the first show change the geometry, that restarts the timer
    // too and the corrected frame is reported in its turn.
    frameSettled.setSingleShot(true);
    frameSettled.setInterval(frameSettleMilliseconds);
    connect(&frameSettled, &QTimer::timeout, this, [this] {
        // By now the window manager has put its frame around the window: the
        // title bar and the bottom edge have to lie on the screen too.
        if (!fittedAfterShow) {
            fittedAfterShow = true;
            fitToItsScreen();
        }
        if (events.frameChanged) events.frameChanged();
    });
}

// Uses the settings store, which therefore has to outlive the window.
MainWindow::~MainWindow() {
    for (auto id : settingsListeners) models.settings->removeListener(id);
}

// The sheet host gives the category picker the surroundings it would have as a sheet, although it
// sits here as part of a page. Of its categories, searchableFolder alone leads to an action.
QWidget* MainWindow::buildStartScreen() {
    auto* screen = new QWidget(content);
    screen->setObjectName("StartScreen");
    auto* row = new QHBoxLayout(screen);
    // The category picker, a column the full height of the window: a tap on
    // its tile asks for a folder, a folder dropped anywhere on it is added.
    startHost = std::make_unique<state::GlobalStateSheetHost>(*models.gs);
    picker = new ui::MainCategorySelectionView(
        *models.style, *startHost, [this] { startHost->closeSheet(); },
        [this](models::sheets::MainCategorySelectionTypes category) {
            if (category == models::sheets::MainCategorySelectionTypes::searchableFolder) models.gs->addFolder();
        },
        screen);
    auto* intro = new QWidget;
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setContentsMargins(0, 0, 0, 24);
    auto* title = new QLabel(tr("Welcome to Trovix"), intro);
    QFont font = title->font();
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(title);
    auto* text = new QLabel(tr("Add a folder of documents to make them searchable."), intro);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    introLayout->addWidget(text);
    picker->setIntro(intro);
    // Stretch factors 1, 4 and 1 centre the picker and give it about two thirds of the width,
    // roughly 800 of 1200 pixels, within its own size limits.
    row->addStretch(1);
    row->addWidget(picker, 4);
    row->addStretch(1);
    return screen;
}

QWidget* MainWindow::buildMainView() {
    auto* view = new QWidget(content);
    view->setObjectName("ContentMainView");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setObjectName(splitViewAutosaveName);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(placeholderPane("sidebarView", tr("Folders"), paneMinimumWidth(Pane::sidebar)));
    splitter->addWidget(placeholderPane("listView", tr("Documents"), paneMinimumWidth(Pane::list)));
    splitter->addWidget(placeholderPane("detailView", tr("Preview"), paneMinimumWidth(Pane::detail)));
    // A setting for one pane overrides the splitter-wide one above, so the sidebar can be dragged
    // down to zero width while the other two stop at their minimum.
    splitter->setCollapsible(0, true);
    splitter->setCollapsible(1, false);
    splitter->setCollapsible(2, false);
    // With factor 0 the sidebar keeps its width when the window grows; the list and the detail
    // pane share the gain.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 1);
    applyInitialSplitSizes();
    // The state splitLayoutChanged compares with to notice that the sidebar was collapsed or
    // opened.
    collapsed = isSidebarCollapsed();
    // A drag emits splitterMoved many times. The toolbar follows at once, while the sizes are
    // stored 300 ms after the last move.
    splitSettled.setSingleShot(true);
    splitSettled.setInterval(frameSettleMilliseconds);
    connect(&splitSettled, &QTimer::timeout, this, [this] { saveSplitSizes(); });
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        splitSettled.start();
        splitLayoutChanged();
    });
    layout->addWidget(splitter, 1);

    bottomBar = new QWidget(view);
    bottomBar->setObjectName("BottomBar");
    bottomBar->setFixedHeight(bottomBarHeight);
    auto* bar = new QHBoxLayout(bottomBar);
    bar->setContentsMargins(0, 0, 0, 0);
    pathBar = new ui::BottomPathBarView(*models.gs, models.details, *models.settings, bottomBar);
    bar->addWidget(pathBar, 1);
    progressBar = new ui::BottomProgressBarView(*models.style, bottomBar);
    connect(progressBar, &ui::BottomProgressBarView::sheetRequested, this,
            [this] { models.gs->showModalSheet(models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing); });
    bar->addWidget(progressBar);
    layout->addWidget(bottomBar);
    updateBottomBar();
    return view;
}

// Can be called repeatedly: it derives the page from the state alone. An unfinished start wins
// over the start screen, and the start screen over the main view.
void MainWindow::showContent() {
    const auto& gs = *models.gs;
    QWidget* page = !gs.asyncInitCompleted() ? splash : gs.showTemplates() ? startScreen : mainView;
    content->setCurrentWidget(page);
    if (page != splash) static_cast<ui::ContentViewTrvxIcon*>(splash)->setInitOpacity(1.0);
    if (page != mainView) return;
    // Covers a window already on screen when loading or the start screen ends. If the main view is
    // current before the first show, showEvent makes this call instead; splitShown keeps it from
    // being made again here.
    if (shown && !splitShown) splitViewAppeared();
    QTimer::singleShot(0, this, [this] { alignTrackingSeparators(); });
}

// Hides the toolbar actions rather than the widgets, since a QToolBar decides the visibility of an
// added widget through its action. Items absent from the current order are skipped.
void MainWindow::updateToolbarForStartScreen() {
    const bool startScreen = models.gs->showTemplates();
    for (auto item : {ui::MainToolbarItem::listContent, ui::MainToolbarItem::searchField})
        if (const auto found = itemActions.find(item); found != itemActions.end())
            found->second->setVisible(!startScreen);
}

// Maps a widget to the area that holds it. The search field is rebuilt with the toolbar and may be
// null, which counts as no match; toolbar controls other than it, and the bottom bar, give
// noFocus.
models::search::FocusedField MainWindow::focusPlaceOf(const QWidget* widget) const {
    using models::search::FocusedField;
    const auto within = [widget](const QWidget* area) {
        return area && (area == widget || area->isAncestorOf(widget));
    };
    if (within(search)) return FocusedField::searchFieldView;
    if (within(paneWidget(Pane::sidebar))) return FocusedField::sidebarView;
    if (within(paneWidget(Pane::list))) {
        // The duplicates list lives inside the list pane, so the parents are searched for its
        // object name before the answer falls back to listView.
        for (const QWidget* area = widget; area; area = area->parentWidget())
            if (area->objectName() == QLatin1String("DuplicateView")) return FocusedField::duplicatesScanList;
        return FocusedField::listView;
    }
    return FocusedField::noFocus;
}

void MainWindow::recordFocus(QWidget* old, QWidget* now) {
    // Focus that leaves the window (a menu, a dialog, another window) leaves
    // the record as it is: it comes back to the same place. So does focus
    // that Qt hands on because its widget was hidden (a list swapping its
    // rows for a placeholder while it loads): the user did not move it.
    if (!now || now->window() != this) return;
    if (old && old->window() == this && !old->isVisible()) return;
    const auto place = focusPlaceOf(now);
    // Moving between widgets of one area changes nothing. This also ends the round trip with
    // focusSidebar, which runs when the field changes to sidebarView and itself moves the focus.
    if (models.gs->focusedField() == place) return;
    // The user moved the focus: a search ending meanwhile leaves it there.
    models.gs->keepFocusWhileLeavingSearch();
    models.gs->setFocusedField(place);
}

void MainWindow::updateBottomBar() {
    const auto& settings = *models.settings;
    const bool showPathBar = settings.boolValue(SettingsKeys::settingsShowPathBarKey, true);
    const bool showBusy = settings.boolValue(SettingsKeys::showBusyIndicatorKey, true);
    // The bar stays in place while the busy indicator is switched on, even when idle, so the panes
    // don't change height whenever processing starts or stops. The indicator itself shows while
    // busy or with the "always" setting, and switching it off overrides both.
    bottomBar->setVisible(showPathBar || showBusy);
    progressBar->setVisible(showBusy &&
                            (models.gs->processingBusy() ||
                             settings.boolValue(SettingsKeys::alwaysShowBusyIndicatorKey, false)));
    progressBar->setProcessingBusy(models.gs->processingBusy());
    pathBar->refresh();
}

// Takes over the widget, which the splitter then owns, and disposes of the one it replaces.
// deleteLater lets an event still running in the old pane finish first.
void MainWindow::setPaneWidget(Pane pane, QWidget* widget) {
    const int index = paneIndex(pane);
    // Read before the swap, so that the divider positions can be put back afterwards.
    const QList<int> sizes = splitter->sizes();
    // The pane keeps the slot's minimum width, whatever its content would ask for.
    widget->setMinimumWidth(paneMinimumWidth(pane));
    QWidget* old = splitter->replaceWidget(index, widget);
    if (old) old->deleteLater();
    // The slot's behaviour stays: only the sidebar collapses, and only the
    // list and the detail pane grow with the window.
    splitter->setCollapsible(index, pane == Pane::sidebar);
    splitter->setStretchFactor(index, pane == Pane::sidebar ? 0 : 1);
    // Before the window is first shown the splitter has laid nothing out: its
    // sizes now are no layout, the stored one is.
    if (shown)
        splitter->setSizes(sizes);
    else
        applyInitialSplitSizes();
}

QWidget* MainWindow::paneWidget(Pane pane) const {
    return splitter->widget(paneIndex(pane));
}

// Width zero is the definition of collapsed; the pane's widgets still exist, and tabOrder has to
// leave them out.
bool MainWindow::isSidebarCollapsed() const {
    return splitter->sizes().value(0) == 0;
}

// The list pays for the sidebar and the detail pane keeps its width. Sizes 200, 400, 600 become 0,
// 600, 600 and, on the next toggle, 200, 400, 600 again. If the list would fall below its minimum,
// it gets that minimum and the splitter fits the total to its width.
void MainWindow::toggleSidebar() {
    QList<int> sizes = splitter->sizes();
    if (isSidebarCollapsed()) {
        const int width = std::max(lastSidebarWidth, sidebarMinimumWidth);
        sizes[0] = width;
        sizes[1] = std::max(sizes[1] - width, listMinimumWidth);
    } else {
        lastSidebarWidth = sizes[0];
        sizes[1] += sizes[0];
        sizes[0] = 0;
    }
    splitter->setSizes(sizes);
    // QSplitter emits splitterMoved for drags but not for setSizes, so the follow-up is called by
    // hand.
    splitLayoutChanged();
    saveSplitSizes();
}

void MainWindow::splitLayoutChanged() {
    const bool now = isSidebarCollapsed();
    // Remembered while the sidebar is open, so that after a drag to zero toggleSidebar can bring
    // back the last width seen.
    if (!now) lastSidebarWidth = splitter->sizes().value(0);
    if (now != collapsed) {
        collapsed = now;
        rebuildToolbar();
        saveSplitSizes();
    }
    alignTrackingSeparators();
}

// Makes one toolbar widget and records it in itemWidgets, and for separators and the search field
// in their own members too. rebuildToolbar has to clear these records before it calls here.
QWidget* MainWindow::makeToolbarItem(ui::MainToolbarItem item) {
    using enum ui::MainToolbarItem;
    auto& gs = *models.gs;
    const double fontSize = models.settings->doubleValue(SettingsKeys::listFontSizeKey, 13);
    QWidget* widget = nullptr;
    switch (item) {
    case flexibleSpace:
    case sidebarTrackingSeparator:
    case listTrackingSeparator:
        widget = new QWidget(toolbar);
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // Spacers start with no width; alignTrackingSeparators widens them. The number stored with
        // a separator is its splitter handle: 1 lies between sidebar and list, 2 between list and
        // detail, as handle 0 of a QSplitter is hidden.
        widget->setFixedWidth(0);
        if (item != flexibleSpace)
            trackingSeparators.emplace_back(widget, item == sidebarTrackingSeparator ? 1 : 2);
        break;
    case sidebarToggle: {
        // The item keeps its place while the start screen shows; only the button goes.
        widget = new QWidget(toolbar);
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* toggle = new ui::ToolbarIconButton(*models.style, "sidebar.left", fontSize + 3,
                                                 "Show/Hide the sidebar (Ctrl+Alt+1)", false,
                                                 [this] { toggleSidebar(); }, widget);
        toggle->setObjectName("SidebarToggleButton");
        layout->addWidget(toggle);
        toggle->setVisible(!gs.showTemplates());
        connect(&gs, &state::GlobalStateViewModel::showTemplatesChanged, toggle,
                [toggle, &gs] { toggle->setVisible(!gs.showTemplates()); });
        break;
    }
    case listContent:
        widget = new ui::ListToolbarContentView(gs, models.folderList, *models.settings, toolbar);
        // Fixed, so that the width set by alignTrackingSeparators holds; the detail controls below
        // expand into what is left.
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        break;
    case detailControls:
        widget = new ui::DetailToolbarContentView(*models.style, gs, models.details, fontSize,
                                                  models.transcriptResults, toolbar);
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        break;
    case searchField:
        search = new ui::PimSearchField(gs, *models.settings, toolbar);
        widget = search;
        break;
    }
    widget->setObjectName(QString::fromUtf8(ui::identifier(item).data(), static_cast<int>(ui::identifier(item).size())));
    itemWidgets[item] = widget;
    return widget;
}

void MainWindow::rebuildToolbar() {
    // Items are made anew on every rebuild; deleting an item's action deletes its widget.
    for (QAction* action : toolbarActions) delete action;
    toolbarActions.clear();
    // The widgets went with their actions, so every pointer to them is dropped before new items
    // are made.
    search = nullptr;
    trackingSeparators.clear();
    itemWidgets.clear();
    itemActions.clear();
    items = ui::toolbarOrder(splitShown, collapsed);
    for (auto item : items) {
        toolbarActions.push_back(toolbar->addWidget(makeToolbarItem(item)));
        itemActions[item] = toolbarActions.back();
    }
    updateToolbarForStartScreen();
    alignTrackingSeparators();
    // New items have their sizes only once the toolbar laid them out.
    QTimer::singleShot(0, this, [this] { alignTrackingSeparators(); });
}

// Moves the separators under the splitter handles by widening or narrowing the item in front. Does
// nothing while the toolbar is hidden, since its positions mean nothing then.
void MainWindow::alignTrackingSeparators() {
    if (!toolbar->isVisible()) return;
    // Each separator's place is taken up by the item before it that stretches:
    // the flexible space before the sidebar's handle (the separator itself
    // when there is none), the list controls before the list's handle.
    for (auto [separator, handle] : trackingSeparators) {
        QSplitterHandle* splitterHandle = splitter->handle(handle);
        if (!splitterHandle || !separator->isVisible()) continue;
        QWidget* absorber = separator;
        if (handle == 2 && itemWidgets.contains(ui::MainToolbarItem::listContent))
            absorber = itemWidgets[ui::MainToolbarItem::listContent];
        else if (handle == 1 && itemWidgets.contains(ui::MainToolbarItem::flexibleSpace))
            absorber = itemWidgets[ui::MainToolbarItem::flexibleSpace];
        // Brings positions up to date first, because the previous pass of the loop may have
        // shifted what follows.
        toolbar->layout()->activate();
        const int target = splitterHandle->mapTo(this, QPoint(0, 0)).x();
        const int start = separator->mapTo(this, QPoint(0, 0)).x();
        // Corrects the width by the distance still missing: with the handle at x 260, the
        // separator at 240 and an absorber 100 wide, it becomes 120. The absorber's minimum size
        // hint is the lower limit, so in a narrow layout the separator may stay right of its
        // handle.
        absorber->setFixedWidth(std::max(absorber->minimumSizeHint().width(), absorber->width() + target - start));
    }
    toolbar->layout()->activate();
}

// The first item view not hidden within the pane gets the focus; without one the pane itself does.
void MainWindow::focusSidebar() {
    QWidget* pane = paneWidget(Pane::sidebar);
    if (!pane || !pane->window()) return;
    // The list on screen: the sidebar keeps its search list hidden outside a search.
    for (QAbstractItemView* view : pane->findChildren<QAbstractItemView*>())
        if (view->isVisibleTo(pane)) return view->setFocus(Qt::OtherFocusReason);
    pane->setFocus(Qt::OtherFocusReason);
}

// Lists the tab stops afresh for each key press, as panes and toolbar items are replaced at run
// time. Areas set the main order; within an area Qt's focus chain does.
std::vector<QWidget*> MainWindow::tabOrder() const {
    // The areas in the order a person reads the window.
    std::vector<const QWidget*> areas;
    for (auto item : items)
        if (const auto found = itemWidgets.find(item); found != itemWidgets.end()) areas.push_back(found->second);
    areas.push_back(toolbar); // what else the toolbar holds (its extension button)
    // A collapsed sidebar keeps its widgets, squeezed to nothing: none is a stop.
    const QWidget* hidden = nullptr;
    if (content->currentWidget() == mainView) {
        if (isSidebarCollapsed())
            hidden = paneWidget(Pane::sidebar);
        else
            areas.push_back(paneWidget(Pane::sidebar));
        areas.push_back(paneWidget(Pane::list));
        areas.push_back(paneWidget(Pane::detail));
        areas.push_back(bottomBar);
    } else {
        areas.push_back(content->currentWidget());
    }
    // A control is a stop while it can be seen: shown, enabled, and no area
    // around it squeezed to nothing.
    const auto reachable = [this, hidden](const QWidget* w) {
        if (w->window() != this || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy() || (hidden && hidden->isAncestorOf(w)))
            return false;
        for (const QWidget* up = w; up && up != this; up = up->parentWidget())
            if (up->width() <= 0 || up->height() <= 0) return false;
        return true;
    };
    // The extra last group takes controls that lie in no listed area, for which find_if returns
    // the end. Toolbar items precede the toolbar in the list, so their controls match the item
    // first.
    std::vector<std::vector<QWidget*>> byArea(areas.size() + 1);
    QWidget* w = const_cast<MainWindow*>(this);
    // The focus chain is a ring, so the walk ends when it comes back to the window.
    while ((w = w->nextInFocusChain()) != this) {
        if (!reachable(w)) continue;
        const auto area = std::find_if(areas.begin(), areas.end(),
                                       [w](const QWidget* a) { return a && (a == w || a->isAncestorOf(w)); });
        byArea[static_cast<std::size_t>(area - areas.begin())].push_back(w);
    }
    std::vector<QWidget*> order;
    for (const auto& area : byArea) order.insert(order.end(), area.begin(), area.end());
    return order;
}

bool MainWindow::focusNextPrevChild(bool next) {
    const auto order = tabOrder();
    QWidget* now = QApplication::focusWidget();
    const auto at = std::find(order.begin(), order.end(), now);
    if (order.empty() || at == order.end()) return QMainWindow::focusNextPrevChild(next);
    const auto index = static_cast<std::size_t>(at - order.begin());
    // Wraps at both ends. Adding size - 1 steps back without going below zero: with five stops,
    // back from 0 gives (0 + 4) % 5 = 4.
    QWidget* target = order[(index + (next ? 1 : order.size() - 1)) % order.size()];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Sets the minimum size before the geometry, because Qt doesn't let setGeometry go below the
// minimum: the old one could keep the window larger than the screen area.
void MainWindow::fitToScreen(const QRect& area, const QMargins& decoration) {
    const QSize minimum = minimumMainWindowSize(area.marginsRemoved(decoration));
    setMinimumSize(minimum);
    // The detail pane gives up what the window's minimum can't hold, down
    // to the list's own minimum; the sidebar and the list keep theirs.
    const int detail = std::clamp(minimum.width() - sidebarMinimumWidth - listMinimumWidth - 2 * splitter->handleWidth(),
                                  listMinimumWidth, detailMinimumWidth);
    if (detail != detailPaneMinimum) {
        detailPaneMinimum = detail;
        if (QWidget* pane = paneWidget(Pane::detail)) pane->setMinimumWidth(detailPaneMinimum);
    }
    const QRect fitted = fittedFrame(geometry(), decoration, area);
    if (fitted != geometry()) setGeometry(fitted);
}

void MainWindow::fitToItsScreen() {
    const QScreen* on = screen();
    if (!on) return;
    // The window manager's frame: what it adds around the window.
    const QRect outer = frameGeometry(), inner = geometry();
    // For an outer frame at 100, 100 and contents at 101, 130 the left margin is 1 and the top
    // margin 30. Without a frame all four are 0.
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    fitToScreen(on->availableGeometry(), decoration);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || paletteRefreshQueued) return;
    // Once per burst of palette changes, after they are all in.
    paletteRefreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        paletteRefreshQueued = false;
        rebuildToolbar();
        updateBottomBar();
    });
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Moves and resizes before the first show come from setting the window up, not from the user,
    // and are not reported.
    if (shown) frameSettled.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (shown) frameSettled.start();
    alignTrackingSeparators();
}

// Everything after the check runs on the first show alone; showing the window again keeps the
// current layout.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown) return;
    shown = true;
    // Started even if no move or resize follows, since the fit to the screen waits for this
    // timeout.
    frameSettled.start();
    if (!restoreSplitSizes())
        splitter->setSizes(defaultSplitSizes(width() - 2 * splitter->handleWidth(), detailPaneMinimum));
    if (content->currentWidget() == mainView) splitViewAppeared();
    // Queued, so the callback runs after this event has been handled.
    if (events.firstShown) QTimer::singleShot(0, this, [this] { events.firstShown(); });
}

void MainWindow::splitViewAppeared() {
    // Set before the rebuild, because toolbarOrder picks the items by it.
    splitShown = true;
    // The toolbar is filled for the split view, then shown.
    state::logStartup("MainSplitViewController.viewDidAppear (first)");
    rebuildToolbar();
    state::logStartup("rebuildToolbar done");
    toolbar->setVisible(true);
    state::logStartup("toolbar.isVisible = true");
    focusSidebar();
}

// A sixth goes to the sidebar, a third of the rest to the list and what remains to the detail
// pane, where the minimums allow: 1200 gives 200, 333 and 667. At 1800 the sidebar would be 300
// and is held at 260. The list takes at most rest - detailMinimum, so the detail pane gets its
// minimum even if the sum then exceeds what is available.
QList<int> MainWindow::defaultSplitSizes(int available, int detailMinimum) {
    const int sidebar = std::clamp(available / 6, sidebarMinimumWidth, 260);
    const int rest = std::max(available - sidebar, listMinimumWidth + detailMinimum);
    const int list = std::max(listMinimumWidth, std::min(rest / 3, rest - detailMinimum));
    return {sidebar, list, rest - list};
}

void MainWindow::applyInitialSplitSizes() {
    // Before the window has its width the splitter lays out nothing: the
    // first show sizes the panes for the real width (showEvent).
    if (!restoreSplitSizes()) splitter->setSizes(defaultSplitSizes(minimumWidth(), detailPaneMinimum));
}

// Accepts exactly three non-negative integers; a zero for the sidebar restores it collapsed.
// Anything else returns false before the splitter is touched, and the caller uses the default
// sizes.
bool MainWindow::restoreSplitSizes() {
    const auto stored = models.settings->value(splitViewAutosaveName);
    if (!stored || !stored->is_array() || stored->size() != 3) return false;
    QList<int> sizes;
    for (const auto& size : *stored) {
        if (!size.is_number_integer() || size.get<int>() < 0) return false;
        sizes << size.get<int>();
    }
    splitter->setSizes(sizes);
    return true;
}

void MainWindow::saveSplitSizes() {
    nlohmann::json sizes = nlohmann::json::array();
    for (int size : splitter->sizes()) sizes.push_back(size);
    // A failed write is logged and otherwise ignored: the layout on screen stays, but the next
    // start won't find it.
    try {
        models.settings->set(splitViewAutosaveName, sizes);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] split layout not stored: ") + error.what());
    }
}

} // namespace trovix::app::window
