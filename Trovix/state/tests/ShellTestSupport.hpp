/*
 * Lets a test drive the shell without real windows. The pump functions create the application on
 * demand and run its events on the calling thread, which is how work posted to the main executor
 * gets done. RecordingViews notes what the shell asks for and keeps the callbacks it is handed, so
 * the test decides when an alert is answered or a sheet ends. Its two presenters do the same for
 * updates and are handed out as shared objects, so a test can inspect the very instance the shell
 * uses.
 */
#pragma once
// What the shell's tests share: one QCoreApplication whose event loop is the
// main executor (tests pump it while they wait), and a recording stand-in for
// the window layer.

#include "UlaViewModels/QtMainExecutor.hpp"
#include "Trovix/state/ShellViews.hpp"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace trovix::state::testing {

/// The application object of the test process, created by the first call.
inline QCoreApplication& application() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "trovix_shellTests";
    static char* argv[] = {name, nullptr};
    // The static initializer runs once, and the object is deliberately not deleted, so it is not
    // torn down among other statics at exit.
    static QCoreApplication* app = [] {
        auto* created = new QCoreApplication(argc, argv);
        ula::viewmodels::installQtMainExecutor();
        return created;
    }();
    return *app;
}

/// Runs the main executor's work until `condition` holds; false after a
/// generous deadline.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    application();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline and before any event runs, so one that already
    // holds returns true without pumping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The 10 ms cap keeps a steady stream of events from holding off the next look at the
        // condition and the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// Runs the main executor's work queued so far.
inline void pump() {
    application();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Delivers what the handlers of the first pass have themselves posted.
    QCoreApplication::sendPostedEvents();
}

class RecordingUpdatePresenter : public orv::UpdatePresenter {
public:
    // The offer is only counted. Its callback is dropped, so no choice ever reaches the caller.
    void presentUpdateAvailable(const orv::UpdateOffer& offer, std::function<void(orv::UpdateOfferChoice)>) override {
        ++offers;
        (void)offer;
    }
    void presentUpToDate(const orv::UpdateOffer&) override {}
    void presentCheckFailed(const orv::UpdateError&, const orv::UpdateCheckerStrings&) override {}
    void openDownloadPage(const std::string&) override {}
    std::atomic<int> offers = 0;
};

class RecordingForcedUpdateAlert : public orv::ForcedUpdateAlertPresenter {
public:
    // Returns at once with false instead of blocking, so the test keeps control.
    bool presentBlockingAlert(const orv::ForcedUpdateAlert& alert) override {
        alerts.push_back(alert);
        return false;
    }
    std::vector<orv::ForcedUpdateAlert> alerts;
};

/// Records what the delegate asks of the windows. Sheets end through endSheet
/// or end(); alerts wait in `alerts` until the test answers them.
class RecordingViews : public ShellViews {
public:
    struct Alert {
        AlertRequest request;
        std::function<void(int)> answered;
    };
    struct Sheet {
        models::sheets::ModalSheetViewStates state;
        int fontPointSize;
        std::function<void()> ended;
    };

    QList<QRect> screenGeometries() const override { return screens; }
    void prewarmFonts() override { calls.push_back("prewarmFonts"); }
    void buildMainMenu(const MainMenuActions& actions) override {
        menu = actions;
        calls.push_back("buildMainMenu");
    }
    void createMainWindow(const QRect& f, MainWindowEvents e) override {
        frame = f;
        events = std::move(e);
        calls.push_back("createMainWindow");
    }
    std::optional<QRect> mainWindowFrame() const override { return frame; }
    bool isMainWindowShownNormally() const override { return shownNormally; }
    void restoreMainWindow() override {
        shownNormally = true;
        calls.push_back("restoreMainWindow");
    }
    void activateApplication() override { calls.push_back("activateApplication"); }
    // std::to_string writes six decimals, so an opacity of 0.5 is recorded as "fadeMainWindow
    // 0.500000".
    void fadeMainWindow(double opacity) override { calls.push_back("fadeMainWindow " + std::to_string(opacity)); }
    void showPreferencesWindow() override { calls.push_back("showPreferencesWindow"); }
    void beginSheet(models::sheets::ModalSheetViewStates state, const std::optional<std::filesystem::path>&,
                    int fontPointSize, std::function<void()> ended) override {
        sheets.push_back({state, fontPointSize, std::move(ended)});
        calls.push_back("beginSheet " + std::string(name(state)));
    }
    // The call is recorded before the callback runs, so anything the callback triggers appears
    // after it in calls. The sheet stays in the list and can still be inspected once it has ended.
    void endSheet() override {
        calls.push_back("endSheet");
        if (!sheets.empty()) sheets.back().ended();
    }
    // Alerts are kept here and not in calls, so a check of the call order does not see them; the
    // same holds for opened URLs.
    void showAlert(const AlertRequest& request, std::function<void(int)> answered) override {
        alerts.push_back({request, std::move(answered)});
    }
    void openUrl(const std::string& url, double) override { opened.push_back(url); }
    std::shared_ptr<orv::UpdatePresenter> updatePresenter() override { return updates; }
    std::shared_ptr<orv::ForcedUpdateAlertPresenter> forcedUpdatePresenter() override { return forced; }

    QList<QRect> screens{QRect(0, 0, 1920, 1080)};
    std::vector<std::string> calls;
    MainMenuActions menu;
    // Empty until createMainWindow(), which is how the shell can tell that there is no window yet.
    std::optional<QRect> frame;
    MainWindowEvents events;
    bool shownNormally = true;
    std::vector<Sheet> sheets;
    std::vector<Alert> alerts;
    std::vector<std::string> opened;
    std::shared_ptr<RecordingUpdatePresenter> updates = std::make_shared<RecordingUpdatePresenter>();
    std::shared_ptr<RecordingForcedUpdateAlert> forced = std::make_shared<RecordingForcedUpdateAlert>();
};

} // namespace trovix::state::testing
