/*
 * Carries out the shell's requests with Qt widgets and links the windows to the global state view
 * model. Control starts with buildMainMenu and setPaneModels, which only store their arguments;
 * createMainWindow then uses them, so both have to be called before it. The main window is null
 * until that point, so helpers built earlier receive functions that look it up when called, and
 * the methods that need the window do nothing or return an empty value without it. The settings
 * window is separate, built on first use and kept afterwards.
 */
#include "Trovix/shell/app/WidgetShellViews.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/shell/ShellTexts.hpp"
#include "Trovix/ui/detail/model/DetailsViewModel.hpp"
#include "Trovix/shell/app/UpdateDialogs.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace trovix::shell::app {

namespace {

constexpr int preferencesWidth = 880;
constexpr int preferencesHeight = 500;
/// How long the faded window is given to draw before the application ends.
constexpr int fadeDrawMilliseconds = 50;

struct Pane {
    SettingsViewTabs tab;
    const char* title;
};
// The position in this table is also the tab index in the settings window, in both directions:
// mail is entry 5 and therefore tab 5. Adding or moving an entry changes the tabs with it.
const Pane panes[] = {
    {SettingsViewTabs::appearance, "Appearance"},     {SettingsViewTabs::search, "Search"},
    {SettingsViewTabs::performance, "Performance"},   {SettingsViewTabs::sharing, "Sharing"},
    {SettingsViewTabs::integrations, "Integrations"}, {SettingsViewTabs::mail, "Mail"},
};

// A tab value that is not in the table falls back to index 0, the first pane.
int paneIndex(SettingsViewTabs tab) {
    for (int i = 0; i < static_cast<int>(std::size(panes)); ++i)
        if (panes[i].tab == tab) return i;
    return 0;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The functions given to stateViews capture this object and read the window only when called,
// because no window exists yet. The zero timer uses pimStyle as its context object, so the
// disk-space start is dropped if this object is destroyed before the event loop gets to it.
WidgetShellViews::WidgetShellViews(GlobalStateViewModel& gs)
    : gs(gs), stateViews([this]() -> QWidget* { return window.get(); },
                         [this]() -> QWidget* { return window ? window->paneWidget(app::Pane::list) : nullptr; }),
      sheets({.style = pimStyle,
              .host = sheetHost,
              .progressItems = [] { return indexing::CoreManagerData::shared().progressAync().progressItems(); },
              .freeDiskSpace = &indexing::CoreManagerData::availableDiskSpace}),
      diskSpace(sheetHost, &indexing::CoreManagerData::availableDiskSpace) {
    gs.setViews(&stateViews);
    pimStyle.applySelectedStyle();
    // Once the event loop runs, the main window exists to carry the sheet.
    QTimer::singleShot(0, &pimStyle, [this] { diskSpace.start(); });
}

// Runs before the members are destroyed, so the view model never holds a pointer to a stateViews
// that is already gone.
WidgetShellViews::~WidgetShellViews() { gs.setViews(nullptr); }

// The window receives these pointers when it is created; a later call does not reach it. The
// menu's shownDocument handler, however, reads the details pointer on each call.
void WidgetShellViews::setPaneModels(ui::detail::DetailsViewModel* detailsModel, search::ListViewModel* folderListModel) {
    details = detailsModel;
    folderList = folderListModel;
}

// The primary screen comes first, so the loop skips it to avoid listing it twice. The areas leave
// out space reserved by the desktop, such as panels, and the list is empty when there is no
// screen.
QList<QRect> WidgetShellViews::screenGeometries() const {
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) areas << screen->availableGeometry();
    return areas;
}

// Measuring text makes Qt load the font now instead of at the first drawing. Four sizes times four
// weights give 16 fonts; the measured rectangles are thrown away.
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

// Only keeps the actions, because the menu is built into the menu bar of a window that does not
// exist yet.
void WidgetShellViews::buildMainMenu(const MainMenuActions& actions) {
    menuActions = actions;
}

void WidgetShellViews::createMainWindow(const QRect& frame, MainWindowEvents events) {
    window = std::make_unique<MainWindow>(std::move(events), MainWindowModels{.gs = &gs,
                                                                            .style = &pimStyle,
                                                                            .settings = &platform::SettingsStore::standard(),
                                                                            .details = details,
                                                                            .folderList = folderList});
    MainMenuHandlers handlers;
    handlers.showPreferences = menuActions.showPreferences;
    handlers.checkForUpdates = menuActions.checkForUpdates;
    handlers.quit = menuActions.quit;
    handlers.showMainWindow = [this] { restoreMainWindow(); };
    handlers.shownDocument = [this]() -> std::optional<PimItem> { return details ? details->item() : std::nullopt; };
    handlers.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); };
    menu = std::make_unique<MainMenu>(gs, std::move(handlers));
    menu->build(window->menuBar());
    window->setGeometry(frame);
    window->show();
    window->raise();
    window->activateWindow();
}

std::optional<QRect> WidgetShellViews::mainWindowFrame() const {
    if (!window) return std::nullopt;
    // This is the area without the window decoration, the same measure createMainWindow passes to
    // setGeometry, so a saved and restored frame does not shift by the title bar.
    return window->geometry();
}

bool WidgetShellViews::isMainWindowShownNormally() const {
    return window && window->isVisible() && !window->isMinimized();
}

void WidgetShellViews::restoreMainWindow() {
    if (!window) return;
    // show() would leave a minimized window minimized, while showNormal() on a maximized one would
    // undo the maximizing; hence the two branches.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// A hidden window stays hidden here; restoreMainWindow is the call that brings it back.
void WidgetShellViews::activateApplication() {
    if (window && window->isVisible()) window->activateWindow();
}

void WidgetShellViews::fadeMainWindow(double opacity) {
    if (!window || !window->isVisible() || !window->centralWidget()) return;
    // The central widget takes ownership of the effect and deletes the one set before, so repeated
    // fades do not pile up.
    auto* effect = new QGraphicsOpacityEffect(window->centralWidget());
    effect->setOpacity(opacity);
    window->centralWidget()->setGraphicsEffect(effect);
    window->repaint();
    QElapsedTimer drawn;
    drawn.start();
    // processEvents returns once the queue is empty, so the loop repeats until 50 ms have passed,
    // giving each pass only the time left: 30 ms after 20 have gone. Other pending events are
    // handled here too, so unrelated handlers can run before this method returns.
    while (drawn.elapsed() < fadeDrawMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        static_cast<int>(fadeDrawMilliseconds - drawn.elapsed()));
}

void WidgetShellViews::showPreferencesWindow() {
    // Closing the window only hides it, so later calls show the same widget with its tab, size and
    // position; the centering below happens once.
    if (!preferences) {
        preferences = std::make_unique<QWidget>(nullptr, Qt::Window);
        preferences->setObjectName("PreferencesWindow");
        preferences->setWindowTitle(q(text("Preferences")));
        preferences->resize(preferencesWidth, preferencesHeight);
        auto* tabs = new QTabWidget(preferences.get());
        tabs->setObjectName("selectedSettingsViewTab");
        for (const auto& pane : panes) {
            auto* placeholder = new QLabel(QObject::tr("The %1 settings appear here.").arg(QObject::tr(pane.title)));
            placeholder->setAlignment(Qt::AlignCenter);
            placeholder->setEnabled(false);
            tabs->addTab(placeholder, QObject::tr(pane.title));
        }
        tabs->setCurrentIndex(paneIndex(gs.selectedSettingsViewTab()));
        // Connected only after the tabs are filled: adding the first tab already emits
        // currentChanged(0), which would overwrite the stored selection with the first pane.
        QObject::connect(tabs, &QTabWidget::currentChanged, &gs,
                         [this](int index) { gs.setSelectedSettingsViewTab(panes[index].tab); });
        // The reverse direction. The two connections do not chase each other, because setting the
        // index a tab widget already has emits nothing.
        QObject::connect(&gs, &GlobalStateViewModel::selectedSettingsViewTabChanged, tabs,
                         [tabs](SettingsViewTabs tab) { tabs->setCurrentIndex(paneIndex(tab)); });
        auto* layout = new QVBoxLayout(preferences.get());
        layout->addWidget(tabs);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), preferences->size());
            frame.moveCenter(screen->availableGeometry().center());
            preferences->move(frame.topLeft());
        }
    }
    preferences->show();
    preferences->raise();
    preferences->activateWindow();
}

// The path is not used. Without a main window no sheet opens and the ended callback is dropped
// uncalled.
void WidgetShellViews::beginSheet(ModalSheetViewStates state, const std::optional<std::filesystem::path>&,
                                  int fontPointSize, std::function<void()> ended) {
    if (window) sheets.begin(window.get(), state, fontPointSize, std::move(ended));
}

void WidgetShellViews::endSheet() {
    sheets.end();
}

// Returns at once; the answer arrives later through the callback, and the box deletes itself when
// closed.
void WidgetShellViews::showAlert(const AlertRequest& alert, std::function<void(int)> answered) {
    auto* box = new QMessageBox(QMessageBox::Information, q(alert.title), q(alert.message), QMessageBox::NoButton,
                                window.get());
    std::vector<QAbstractButton*> buttons;
    for (const auto& title : alert.buttons) buttons.push_back(box->addButton(q(title), QMessageBox::AcceptRole));
    if (!buttons.empty()) box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answered = std::move(answered)](QAbstractButton* b) {
                         // The answer is the button's position in alert.buttons: with two buttons,
                         // a click on the second reports 1. If the request names no buttons, the
                         // OK button Qt adds by itself is not in this list and nothing is
                         // reported.
                         for (std::size_t i = 0; i < buttons.size(); ++i)
                             if (buttons[i] == b) answered(static_cast<int>(i));
                     });
    box->open();
}

void WidgetShellViews::openUrl(const std::string& url, double) {
    QDesktopServices::openUrl(QUrl(q(url)));
}

// Passing a lookup instead of the pointer lets the presenter be fetched before the main window is
// created.
std::shared_ptr<orv::UpdatePresenter> WidgetShellViews::updatePresenter() {
    return std::make_shared<UpdateDialogs>([this]() -> QWidget* { return window.get(); });
}

std::shared_ptr<orv::ForcedUpdateAlertPresenter> WidgetShellViews::forcedUpdatePresenter() {
    return std::make_shared<ForcedUpdateDialog>();
}

} // namespace trovix::shell::app
