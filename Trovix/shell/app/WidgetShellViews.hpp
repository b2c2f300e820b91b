#pragma once
// The window layer of the shell with Qt Widgets: the main window with its
// menu bar, the settings window, the sheet window, alerts, the folder chooser
// and the update dialogs. It owns the application style the windows draw with
// and answers the global state's panels and alerts (setViews) while it lives.
//
// The settings window shows a placeholder until the settings panes exist: it
// names the selected pane. The sheets are built by the sheet presenter, which
// also watches the free disk space.

#include "Trovix/shell/GlobalStateViewModel.hpp"
#include "Trovix/shell/ShellViews.hpp"
#include "Trovix/shell/app/MainMenu.hpp"
#include "Trovix/shell/app/MainWindow.hpp"
#include "Trovix/shell/app/WidgetStateViews.hpp"
#include "Trovix/ui/sheets/SheetPresenter.hpp"
#include "Trovix/ui/sheets/model/DiskSpace.hpp"
#include "Trovix/ui/sheets/model/SheetHost.hpp"
#include "TrovixGlobal/style/PimStyle.hpp"

#include <memory>

namespace trovix::shell::app {

class WidgetShellViews final : public ShellViews {
public:
    explicit WidgetShellViews(GlobalStateViewModel& gs);
    ~WidgetShellViews() override;

    QList<QRect> screenGeometries() const override;
    void prewarmFonts() override;
    void buildMainMenu(const MainMenuActions& actions) override;
    void createMainWindow(const QRect& frame, MainWindowEvents events) override;
    std::optional<QRect> mainWindowFrame() const override;
    bool isMainWindowShownNormally() const override;
    void restoreMainWindow() override;
    void activateApplication() override;
    void fadeMainWindow(double opacity) override;
    void showPreferencesWindow() override;
    void beginSheet(ModalSheetViewStates state, const std::optional<std::filesystem::path>& url, int fontPointSize,
                    std::function<void()> ended) override;
    void endSheet() override;
    void showAlert(const AlertRequest& alert, std::function<void(int)> answered) override;
    void openUrl(const std::string& url, double waitSeconds) override;
    std::shared_ptr<orv::UpdatePresenter> updatePresenter() override;
    std::shared_ptr<orv::ForcedUpdateAlertPresenter> forcedUpdatePresenter() override;

    MainWindow* mainWindow() const { return window.get(); }
    MainMenu* mainMenu() const { return menu.get(); }
    PimStyle& style() { return pimStyle; }
    /// The detail pane's and the folder list's models for the window; set
    /// them before the window is created (null: none).
    void setPaneModels(ui::detail::DetailsViewModel* details, search::ListViewModel* folderList);

private:
    GlobalStateViewModel& gs;
    PimStyle pimStyle;
    WidgetStateViews stateViews;
    ui::detail::DetailsViewModel* details = nullptr;
    search::ListViewModel* folderList = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainMenu> menu;
    std::unique_ptr<QWidget> preferences;
    MainMenuActions menuActions;
    // The sheets: their view of the global state, the presenter and the
    // disk-space watcher that asks for the disk-full sheet.
    ui::GlobalStateSheetHost sheetHost{gs};
    ui::SheetPresenter sheets;
    ui::DiskSpaceWatcher diskSpace;
};

} // namespace trovix::shell::app
