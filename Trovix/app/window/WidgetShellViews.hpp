#pragma once
// The window layer of the shell with Qt Widgets: the main window with its
// menu bar, the settings window, the sheet window, alerts (also the standard
// alerts of UlaTools/Alerts.hpp), the folder chooser
// and the update dialogs. It owns the application style the windows draw with
// and answers the global state's panels and alerts (setViews) while it lives.
//
// With the pane models installed (installPanes), the main window shows the
// sidebar, the result list and the detail pane with the transcript beside it,
// and the menu's Info, the preview window (Quick Look) and the duplicates
// view work; without them its panes show placeholders. The settings window
// hosts the preferences' PreferencesView on the global state's selected tab,
// and the detail pane's Office offer opens the conversion terms from there.
// In the Auto look the windows follow the system's light or dark appearance
// (the desktop portal), also when it changes while they show.
// The sheets are built by the sheet presenter, which
// also watches the free disk space.

#include "Trovix/app/window/MainMenu.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/app/window/WidgetStateViews.hpp"
#include "Trovix/mobile/MobileClientConnectManager.hpp"
#include "Trovix/models/sheets/DiskSpace.hpp"
#include "Trovix/state/GlobalStateSheetHost.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/ShellViews.hpp"
#include "Trovix/ui/list/filter/FilterPanelController.hpp"
#include "Trovix/ui/root/ColorSchemeMonitor.hpp"
#include "Trovix/ui/sheets/SheetPresenter.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/AlertBox.hpp"

#include <memory>

namespace trovix::ui::list {
class QuickLookPanel;
}
namespace trovix::ui::transcript {
class InfoPanelController;
}

namespace trovix::app::window {

class WidgetShellViews final : public state::ShellViews {
public:
    /// The look follows the system's appearance as the desktop portal on
    /// `desktopBus` tells it (in Auto).
    explicit WidgetShellViews(state::GlobalStateViewModel& gs,
                              QDBusConnection desktopBus = QDBusConnection::sessionBus());
    ~WidgetShellViews() override;

    QList<QRect> screenGeometries() const override;
    void prewarmFonts() override;
    void buildMainMenu(const state::MainMenuActions& actions) override;
    void createMainWindow(const QRect& frame, state::MainWindowEvents events) override;
    std::optional<QRect> mainWindowFrame() const override;
    bool isMainWindowShownNormally() const override;
    void restoreMainWindow() override;
    void activateApplication() override;
    void fadeMainWindow(double opacity) override;
    void showPreferencesWindow() override;
    void beginSheet(models::sheets::ModalSheetViewStates state, const std::optional<std::filesystem::path>& url,
                    int fontPointSize, std::function<void()> ended) override;
    void endSheet() override;
    void showAlert(const state::AlertRequest& alert, std::function<void(int)> answered) override;
    void openUrl(const std::string& url, double waitSeconds) override;
    std::shared_ptr<orv::UpdatePresenter> updatePresenter() override;
    std::shared_ptr<orv::ForcedUpdateAlertPresenter> forcedUpdatePresenter() override;

    MainWindow* mainWindow() const { return window.get(); }
    MainMenu* mainMenu() const { return menu.get(); }
    style::PimStyle& style() { return pimStyle; }
    /// The system's appearance as the desktop reports it.
    ula::viewmodels::ColorScheme systemColorSchemeNow() const { return systemColorScheme.colorScheme(); }
    /// The sheet window on the main window; null when none shows.
    QDialog* sheetWindow() const { return sheets.current(); }
    /// Makes the panes' models over `registry` and `searchList` (both must
    /// outlive this object) for the window; before the window is created.
    void installPanes(indexing::CoreManagerData& registry, models::search::ListSearchViewModel& searchList);
    /// The application's start of the API server, for the settings window's
    /// integrations pane; before the settings window is first shown.
    void setApiServerStart(std::function<void()> start) { apiServerStart = std::move(start); }
    /// The phone side, for the settings window's sharing pane; before the
    /// settings window is first shown.
    void setMobileSharing(std::shared_ptr<mobile::MobileClientConnectManager> manager) {
        mobileSharing = std::move(manager);
    }
    /// The panes' models; null before installPanes.
    PaneModels* paneModels() const { return panes.get(); }
    /// The floating search filter panel's controller; null until the window has its panes.
    ui::list::FilterPanelController* filterPanelController() const { return filterPanel.get(); }

private:
    state::GlobalStateViewModel& gs;
    style::PimStyle pimStyle;
    // The system's light or dark appearance, which the look follows in Auto.
    ui::ColorSchemeMonitor systemColorScheme;
    std::function<void()> apiServerStart;
    std::shared_ptr<mobile::MobileClientConnectManager> mobileSharing;
    WidgetStateViews stateViews;
    /// Puts the panes' views into the window's slots.
    void buildPanes();

    // The pane models outlive the window that shows them.
    std::unique_ptr<PaneModels> panes;
    models::detail::DetailsViewModel* details = nullptr;
    models::search::ListViewModel* folderList = nullptr;
    // The filter panel outlives the search header in the window that opens it.
    std::unique_ptr<ui::list::FilterPanelController> filterPanel;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainMenu> menu;
    std::unique_ptr<ui::transcript::InfoPanelController> info;
    std::unique_ptr<QWidget> preferences;
    state::MainMenuActions menuActions;
    // The sheets: their view of the global state, the presenter and the
    // disk-space watcher that asks for the disk-full sheet.
    state::GlobalStateSheetHost sheetHost{gs};
    ui::SheetPresenter sheets;
    models::sheets::DiskSpaceWatcher diskSpace;
    // The application's standard alerts (ula::showConfirmationAlert and the
    // like), over the main window while this object lives.
    ula::views::AlertBoxPresenter alertBoxes{[this]() -> QWidget* { return window.get(); }};
};

} // namespace trovix::app::window
