#pragma once
// What the application delegate asks of the window layer. The program
// implements it with Qt Widgets; tests record the calls. Every method is
// called on the main thread and returns without waiting for the user.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvUpdateKit/ForcedUpdateWatcher.hpp"
#include "OrvUpdateKit/UpdateChecker.hpp"
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"

#include <QList>
#include <QRect>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::state {

struct AlertRequest {
    std::string title;
    std::string message;
    std::vector<std::string> buttons; ///< the first is the default button
};

/// The commands of the minimal menu bar; an empty one has no item.
struct MainMenuActions {
    std::function<void()> showPreferences;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    /// The support feedback store; nothing leaves the feedback and direct-contact items out.
    std::shared_ptr<orv::FeedbackStore> feedback;
};

/// What the main window reports back.
struct MainWindowEvents {
    /// A move ended, or a resize ended.
    std::function<void()> frameChanged;
    /// The root view was shown for the first time.
    std::function<void()> firstShown;
};

class ShellViews {
public:
    virtual ~ShellViews() = default;

    /// The available areas of the screens that exist now, the primary first.
    virtual QList<QRect> screenGeometries() const = 0;
    /// Loads the interface fonts before the first layout.
    virtual void prewarmFonts() = 0;
    virtual void buildMainMenu(const MainMenuActions& actions) = 0;

    /// Creates and shows the main window at `frame`; called once.
    virtual void createMainWindow(const QRect& frame, MainWindowEvents events) = 0;
    /// The main window's current frame; nothing before it exists.
    virtual std::optional<QRect> mainWindowFrame() const = 0;
    /// False while the main window is hidden or minimised.
    virtual bool isMainWindowShownNormally() const = 0;
    /// Shows a hidden or minimised main window again and brings it forward.
    virtual void restoreMainWindow() = 0;
    virtual void activateApplication() = 0;
    /// Sets the main window's content to `opacity` and lets it draw once.
    virtual void fadeMainWindow(double opacity) = 0;

    /// The settings window: created by the first call, brought forward by later ones.
    virtual void showPreferencesWindow() = 0;
    /// A new sheet window on the main window, using `fontPointSize` for its
    /// text; `ended` runs once when the sheet ends, however it ends.
    virtual void beginSheet(models::sheets::ModalSheetViewStates state, const std::optional<std::filesystem::path>& url,
                            int fontPointSize, std::function<void()> ended) = 0;
    /// Ends the current sheet window (its `ended` runs).
    virtual void endSheet() = 0;

    /// Shows an alert; `answered` gets the index of the pressed button.
    virtual void showAlert(const AlertRequest& alert, std::function<void(int)> answered) = 0;
    /// Opens `url` in the user's browser, waiting at most `waitSeconds` for
    /// the opening to complete.
    virtual void openUrl(const std::string& url, double waitSeconds) = 0;

    virtual std::shared_ptr<orv::UpdatePresenter> updatePresenter() = 0;
    virtual std::shared_ptr<orv::ForcedUpdateAlertPresenter> forcedUpdatePresenter() = 0;
};

} // namespace trovix::state
