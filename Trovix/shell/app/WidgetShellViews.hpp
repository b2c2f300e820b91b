#pragma once
// The window layer of the shell with Qt Widgets: the main window, the settings
// window, the sheet window, alerts and the update dialogs.
//
// The settings window shows a placeholder until the settings panes exist: it
// names the selected pane. The sheets are built by the sheet presenter, which
// also watches the free disk space.

#include "Trovix/shell/GlobalStateViewModel.hpp"
#include "Trovix/shell/ShellViews.hpp"
#include "Trovix/shell/app/MainWindow.hpp"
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

private:
    GlobalStateViewModel& gs;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QWidget> preferences;
    MainMenuActions menuActions;
    // The sheets: their style, their view of the global state, the presenter
    // and the disk-space watcher that asks for the disk-full sheet.
    PimStyle sheetStyle;
    ui::GlobalStateSheetHost sheetHost{gs};
    ui::SheetPresenter sheets;
    ui::DiskSpaceWatcher diskSpace;
};

} // namespace trovix::shell::app
