#include "tests/sweep/InterfaceSweep.hpp"

#include "tests/sweep/SweepChecks.hpp"

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Platform/SettingsStore.hpp"
#include "Platform/Shutdown.hpp"
#include "TestSupport/DesktopStandIns.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/StandInConversionService.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/app/WindowFrame.hpp"
#include "Trovix/crash/CrashReporter.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/crash/CrashReportViews.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/FeedbackSupport.hpp"
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"
#include "Trovix/app/window/UpdateDialogs.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/ui/list/ListColumnContainerView.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace trovix::sweep {

namespace {

namespace fs = std::filesystem;
using models::sheets::ModalSheetViewStates;
using models::sheets::SettingsViewTabs;

// --- What the round writes ---------------------------------------------------------------

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    return text;
}

// --- Waiting as a person does ----------------------------------------------------------

/// Runs the event loop until `condition` holds; false after `limit`.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// Lets what a click started run its course: posted events, the work the
/// main queue was given, and the answers of short background work, until
/// a few turns of the loop bring nothing new.
void settle() {
    for (int turn = 0; turn < 6; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

std::set<QWidget*> shownTopLevels() {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown.insert(w);
    return shown;
}

// --- The application on a fresh home ---------------------------------------------------

const std::string mailId = "<sweep-attachments@example.org>";

std::string base64Lines(const std::string& bytes) {
    const auto text = ula::base64Utf8(bytes);
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\r\n";
    return lines;
}

std::string mailWithAttachments(const std::string& pdfBytes) {
    const auto attachment = [](const std::string& type, const std::string& name, const std::string& bytes) {
        return "--outer\r\nContent-Type: " + type + "; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes) + "\r\n";
    };
    return "From: Anna Berg <anna@example.org>\r\nSubject: Angebot mit Anlagen\r\nMessage-ID: " + mailId +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHallo, anbei das Angebot.\r\n" +
           attachment("application/pdf", "Angebot.pdf", pdfBytes) +
           attachment("text/plain", "Notizen.txt", "Termin am Montag") + "--outer--\r\n";
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SweepApp {
public:
    /// `frame`: where the main window opens; none: where the application
    /// opens it on the screens there are (no frame stored yet).
    explicit SweepApp(Look look, std::optional<QRect> frame = QRect(0, 0, 1400, 820)) : look(look) {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        auto& settings = platform::SettingsStore::standard();
        settings.set(orv::OrvEndpoints::supportBaseUrlKey, support.baseUrl());
        settings.set(orv::OrvEndpoints::feedbackBaseUrlKey, support.baseUrl());
        settings.set(orv::OrvEndpoints::updateServiceBaseUrlKey, update.baseUrl());
        settings.set(orv::OrvEndpoints::syncServerBaseUrlKey, sync.baseUrl());
        settings.set(kelvane::KelvaneConfiguration::serviceUrlSettingsKey, conversion.baseUrl());
        settings.set(style::selectedStyleTypeKey, look == Look::light ? "Light" : "Dark");

        // The folder of documents, registered as the user would have.
        folder = home.scratch() / "Akten";
        fs::create_directories(folder);
        std::ofstream(folder / "Notiz.txt") << "Rechnung Nummer 4711 vom Montag";
        testsupport::writeTextPdf(folder / "Rechnung.pdf", {"Rechnung 4711", "Seite zwei der Rechnung"});
        testsupport::writePhotoLikePicture(folder / "Foto.jpg", 64, 48);
        testsupport::plantMetadata(folder / "Foto.jpg", {{"Exif.Image.Make", "Kamera"}});
        testsupport::writePicture(folder / "Bewegt.gif");
        testsupport::writeHeicPhoto(folder / "Bild.heic", {{"Exif.Image.Make", "Kamera"}});
        SecurityBookmarks().saveBookmark(folder);

        // The Mail folder with one mail of two attachments, in the mail index.
        const fs::path mailRoot = home.scratch() / "Mail";
        testsupport::writeTextPdf(home.scratch() / "Angebot.pdf", {"Angebot 2024"});
        testsupport::writePlainMailFolder(mailRoot, {1},
                                          [&](std::int64_t) { return mailWithAttachments(fileBytes(home.scratch() / "Angebot.pdf")); });
        {
            const auto inbox = mail::EnvelopeIndexReader(mailRoot / "V10" / "MailData" / "Envelope Index")
                                   .mailboxes()
                                   .front()
                                   .url;
            mail::MailFtsSqlite fts;
            fts.upsertBatch({{mailId, "Angebot mit Anlagen", "Anna Berg <anna@example.org>", inbox, std::nullopt,
                              platform::WallTime(std::chrono::seconds(1'700'000'000)), "Hallo, anbei das Angebot."}});
            fts.recordCopiesBatch({{1, mailId, inbox, true}});
            fts.markSuccess(mailId, std::nullopt, 1, std::nullopt);
        }
        mail::MailRootBookmark::shared().saveAndActivate(mailRoot);

        registry->setFirstScan(indexing::directoryScannerFirstScan(*registry));
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        pumpUntil([&] { return gs->asyncInitCompleted(); });
        testsupport::pumpMainQueue();
        searchList = std::make_unique<models::search::ListSearchViewModel>(*registry, *gs, settings);
        gs->attachSearchList(*searchList);
        views = std::make_unique<app::window::WidgetShellViews>(*gs);
        views->installPanes(*registry, *searchList);
        // The API server has tests of its own; here its start is only asked for.
        views->setApiServerStart([] {});
        state::MainMenuActions menu;
        menu.showPreferences = [this] { views->showPreferencesWindow(); };
        menu.checkForUpdates = [] {};
        menu.quit = [] {};
        menu.feedback = nullptr;
        views->buildMainMenu(menu);
        // The sheets a control asks for are shown and ended as the application does.
        QObject::connect(
            gs.get(), &state::GlobalStateViewModel::presentModalSheetRequested, gs.get(),
            [this](ModalSheetViewStates state, const std::optional<fs::path>& url) { presentSheet(state, url); });
        QObject::connect(gs.get(), &state::GlobalStateViewModel::sheetDismissRequested, gs.get(),
                         [this] { views->endSheet(); });
        views->createMainWindow(frame ? *frame : app::openingMainWindowFrame(std::nullopt, views->screenGeometries()),
                                {});
        (void)QTest::qWaitForWindowExposed(views->mainWindow());
        pumpUntil([&] { return !gs->sidebarItems().empty(); });
        gs->setSelectedSidebarItem(gs->sidebarItems().front());
        // Every document processed, so the PDF shows its pages.
        pumpUntil([&] {
            const auto& model = table().resultModel();
            const int row = model.rowOfFileName("Rechnung.pdf");
            return registry->pendingDocumentJobs() == 0 && row >= 0 &&
                   model.item(row)->processingState() == PimItemProcessingStates::complete;
        });
    }
    ~SweepApp() {
        views->endSheet();
        views.reset();
        searchList.reset();
        gs.reset();
        mail::MailRootBookmark::shared().deactivate();
    }

    /// Shows the sheet the global state asked for as the application does:
    /// the sheet that shows ends first, and the global state knows a sheet
    /// shows, so the sheets' own Close keys end it through the global state.
    /// The end of a replaced sheet leaves the new one's state alone.
    void presentSheet(ModalSheetViewStates state, const std::optional<fs::path>& url) {
        const int generation = ++sheetGeneration;
        views->endSheet();
        gs->setShowingModalSheet(true);
        views->beginSheet(state, url, 13, [this, generation] {
            if (generation == sheetGeneration && gs->showingModalSheet()) gs->setShowingModalSheet(false);
        });
    }

    ui::list::NativeListTableView& table() {
        return qobject_cast<ui::list::ListColumnContainerView*>(
                   views->mainWindow()->paneWidget(app::window::Pane::list))
            ->listView()
            .table();
    }

    /// The look the round checks in, applied again after a control changed it.
    void applyRoundLook() {
        const auto wanted = look == Look::dark ? "Dark" : "Light";
        if (views->style().selectedStyleType() == wanted) return;
        views->style().applyStyle(look == Look::dark ? ula::viewmodels::StyleTypes::dark
                                                     : ula::viewmodels::StyleTypes::light);
        settle(); // the palette follows the style on the next turn of the event loop
    }
    /// For a window of the switched round: opened in Dark, switched to Light.
    void beforeOpening() {
        if (look == Look::switched && views->style().selectedStyleType() != "Dark") {
            views->style().applyStyle(ula::viewmodels::StyleTypes::dark);
            settle();
        }
    }
    void afterOpening() {
        if (look == Look::switched) {
            views->style().applyStyle(ula::viewmodels::StyleTypes::light);
            if (duringSwitch) duringSwitch();
            settle();
        }
    }
    /// Runs as the look switches to Light (the case of a window replaced meanwhile).
    std::function<void()> duringSwitch;

    /// The main window as the sweep opened it: shown normally, the sidebar
    /// open, the folder selected and its PDF in the detail pane.
    void restoreMainWindow() {
        auto* window = views->mainWindow();
        if (window->isFullScreen() || window->isMinimized()) window->showNormal();
        if (window->isSidebarCollapsed()) window->toggleSidebar();
        if (gs->selectedSidebarItem() != gs->sidebarItems().front()) gs->setSelectedSidebarItem(gs->sidebarItems().front());
        settle();
        const auto& item = views->paneModels()->details.item();
        if (!item || item->url().filename() != "Rechnung.pdf") showDocument("Rechnung.pdf");
    }

    /// Shows the document `name` of the folder in the detail pane, as a click on its row does.
    void showDocument(const std::string& name) {
        auto& list = table();
        const int row = list.resultModel().rowOfFileName(name);
        if (row < 0) return;
        // A click on the row that is selected already selects nothing new.
        list.clearSelection();
        settle();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.resultModel().index(row, 0)).center());
        pumpUntil([&] {
            const auto& item = views->paneModels()->details.item();
            return item && item->url().filename() == name;
        }, std::chrono::seconds(3));
        settle();
    }

    ui::metadata::EditorContext editorContext() {
        return {views->style(), platform::SettingsStore::standard(), metadata::MetadataPresetStore::shared()};
    }

    PimItem mailItem() const {
        return PimItem(ula::Uuid::random(), mailId, "Angebot mit Anlagen", 0, 0, 1,
                       platform::WallTime(std::chrono::seconds(1'700'000'000)), {}, {}, PimItemTypes::emailMessage,
                       SearchResultTypes::normal, PimItemProcessingStates::complete, {}, std::nullopt, std::nullopt);
    }

    const Look look;
    testsupport::TempHome home;
    testsupport::DesktopStandIns desktop{home.scratch() / "desktop"};
    testsupport::StandInSupportService support;
    testsupport::StandInUpdateService update;
    testsupport::StandInConversionService conversion;
    testsupport::StandInSyncServer sync;
    fs::path folder;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<models::search::ListSearchViewModel> searchList;
    std::unique_ptr<app::window::WidgetShellViews> views;
    int sheetGeneration = 0;
    /// The update kit's dialogs, as the application has them.
    app::window::UpdateDialogs updateDialogs{[this] { return views ? views->mainWindow() : nullptr; }};
    /// The crash reporter of a new session, as the application has it: a
    /// session asks once. The earlier ones stay, for what they still send.
    crash::CrashReporter& newCrashSession() {
        crash::CrashReporterOptions options;
        options.folder = home.scratch() / "crash reports";
        options.feedbackStore = [] { return state::sharedFeedbackStore(); };
        crashSessions.push_back(std::make_unique<crash::CrashReporter>(std::move(options)));
        trovix::ui::crash::installCrashReportViews(*crashSessions.back());
        return *crashSessions.back();
    }
    std::vector<std::unique_ptr<crash::CrashReporter>> crashSessions;
};

// --- The window table ------------------------------------------------------------------

struct WindowEntry {
    std::string name;
    /// Shows the window; the widget whose controls are walked (the window
    /// or a part of it), null when it did not open.
    std::function<QWidget*(SweepApp&)> open;
    std::function<void(SweepApp&)> close = [](SweepApp&) {};
    /// Puts back what a control changed in the window, so the next finds it as it was.
    std::function<void(SweepApp&)> restore = [](SweepApp&) {};
};

QWidget* topLevelNamed(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

/// The sheet for `state`, asked for as the application's own controls ask:
/// after what they asked before (the end of the sheet before it among them).
QWidget* sheet(SweepApp& app, ModalSheetViewStates state) {
    app.gs->showModalSheet(state);
    const QString name =
        QString::fromUtf8(models::sheets::name(state).data(), static_cast<int>(models::sheets::name(state).size()));
    const auto shown = [&] {
        QDialog* window = app.views->sheetWindow();
        return window && window->isVisible() && window->objectName() == name ? window : nullptr;
    };
    pumpUntil([&] { return shown() != nullptr; }, std::chrono::seconds(10));
    settle();
    return shown();
}

/// The message box that `show` brings up (the update dialogs, the crash
/// prompts: they show on a later turn of the event loop).
QWidget* messageBox(const std::function<void()>& show) {
    const auto before = shownTopLevels();
    show();
    QWidget* box = nullptr;
    pumpUntil([&] {
        for (QWidget* w : shownTopLevels())
            if (!before.count(w) && qobject_cast<QMessageBox*>(w)) box = w;
        return box != nullptr;
    }, std::chrono::seconds(10));
    settle();
    return box;
}

orv::UpdateOffer updateOffer(bool required) {
    orv::UpdateOffer offer;
    offer.latest.version = "2.0";
    offer.latest.build = 200;
    offer.latest.releaseNotes = "Faster search in mail.";
    offer.installedVersion = "1.0";
    offer.installedBuild = 100;
    offer.required = required;
    offer.strings = orv::UpdateCheckerStrings::bundleDefaults();
    return offer;
}

crash::CrashReport crashReport() {
    crash::CrashReport report;
    report.id = ula::Uuid::random();
    report.date = platform::WallTime(std::chrono::seconds(1'700'000'000));
    report.appVersion = "1.0";
    report.signal = 11;
    return report;
}

void closeMessageBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
    settle();
}

QWidget* editor(SweepApp& app, const std::string& file) {
    ui::metadata::ExifEditorWindowController::show(app.folder / file, app.editorContext());
    QWidget* window = ui::metadata::ExifEditorWindowController::window(app.folder / file);
    if (window) (void)QTest::qWaitForWindowExposed(window);
    settle();
    return window;
}

void closeEditor(SweepApp& app, const std::string& file) {
    if (QWidget* window = ui::metadata::ExifEditorWindowController::window(app.folder / file)) window->close();
    settle();
}

const std::vector<WindowEntry>& windowTable() {
    static const std::vector<WindowEntry> table = [] {
        std::vector<WindowEntry> t;
        t.push_back({"main window",
                     [](SweepApp& app) -> QWidget* {
                         app.views->restoreMainWindow();
                         app.showDocument("Rechnung.pdf");
                         return app.views->mainWindow();
                     },
                     [](SweepApp&) {}, [](SweepApp& app) { app.restoreMainWindow(); }});
        t.push_back({"mail detail", [](SweepApp& app) -> QWidget* {
                         app.views->paneModels()->details.setItem(app.mailItem());
                         QWidget* mail = nullptr;
                         pumpUntil([&] {
                             mail = app.views->mainWindow()->findChild<QWidget*>("mailDetails");
                             return mail && mail->findChild<QWidget*>("mailAttachments");
                         }, std::chrono::seconds(20));
                         settle();
                         return mail;
                     },
                     [](SweepApp& app) { app.showDocument("Rechnung.pdf"); }});
        for (const auto tab : {SettingsViewTabs::appearance, SettingsViewTabs::search, SettingsViewTabs::performance,
                               SettingsViewTabs::sharing, SettingsViewTabs::integrations, SettingsViewTabs::mail})
            t.push_back({"settings " + std::string(models::sheets::name(tab)),
                         [tab](SweepApp& app) -> QWidget* {
                             app.views->showPreferencesWindow();
                             app.gs->setSelectedSettingsViewTab(tab);
                             settle();
                             return topLevelNamed("PreferencesWindow");
                         },
                         [](SweepApp&) {
                             if (QWidget* w = topLevelNamed("PreferencesWindow")) w->close();
                             settle();
                         }});
        for (const auto state :
             {ModalSheetViewStates::workFolderProcessing, ModalSheetViewStates::forceShowWorkFolderProcessing,
              ModalSheetViewStates::supportTicket, ModalSheetViewStates::directContact,
              ModalSheetViewStates::noSpaceLeftOnDisk, ModalSheetViewStates::modalSheetServerConnectionLost,
              ModalSheetViewStates::connectFolderToMobileApp, ModalSheetViewStates::keyboardShortcuts,
              ModalSheetViewStates::exludePathExtensionsFromIndex, ModalSheetViewStates::aiFolderSetup,
              ModalSheetViewStates::aiFolderSetupPage2, ModalSheetViewStates::aiFolderSetupPage3,
              ModalSheetViewStates::aiFolderSetupPage4, ModalSheetViewStates::aiFolderSetupPageFinal,
              ModalSheetViewStates::modalSheetFolderDropActionSelection, ModalSheetViewStates::mailOnboarding})
            t.push_back({"sheet " + std::string(models::sheets::name(state)),
                         [state](SweepApp& app) { return sheet(app, state); },
                         [](SweepApp& app) {
                             app.views->endSheet();
                             settle();
                         }});
        for (const std::string file : {"Foto.jpg", "Bewegt.gif", "Bild.heic"})
            t.push_back({"metadata editor " + file, [file](SweepApp& app) { return editor(app, file); },
                         [file](SweepApp& app) { closeEditor(app, file); }});
        t.push_back({"batch editor", [](SweepApp& app) -> QWidget* {
                         ui::metadata::ExifBatchEditorWindowController::show(
                             {app.folder / "Foto.jpg", app.folder / "Bewegt.gif", app.folder / "Bild.heic"},
                             app.editorContext());
                         QWidget* window = ui::metadata::ExifBatchEditorWindowController::window();
                         if (window) (void)QTest::qWaitForWindowExposed(window);
                         settle();
                         return window;
                     },
                     [](SweepApp&) {
                         if (QWidget* window = ui::metadata::ExifBatchEditorWindowController::window())
                             window->close();
                         settle();
                     }});
        // The update kit's outcomes and the crash reporter's prompts.
        const auto box = [&t](std::string name, std::function<void(SweepApp&)> show) {
            t.push_back({std::move(name), [show](SweepApp& app) { return messageBox([&] { show(app); }); },
                         [](SweepApp&) { closeMessageBoxes(); }});
        };
        box("update available", [](SweepApp& app) { app.updateDialogs.presentUpdateAvailable(updateOffer(false), [](orv::UpdateOfferChoice) {}); });
        box("update required", [](SweepApp& app) { app.updateDialogs.presentUpdateAvailable(updateOffer(true), [](orv::UpdateOfferChoice) {}); });
        box("up to date", [](SweepApp& app) { app.updateDialogs.presentUpToDate(updateOffer(false)); });
        box("update check failed", [](SweepApp& app) {
            app.updateDialogs.presentCheckFailed(
                orv::UpdateError(orv::UpdateErrorKind::networkError, "no answer"),
                orv::UpdateCheckerStrings::bundleDefaults());
        });
        box("crash explanation", [](SweepApp& app) { app.newCrashSession().offerReport(true); });
        box("crash prompt", [](SweepApp& app) { app.newCrashSession().askToSend({crashReport()}); });
        // The floating panels over the main window, opened as a person opens
        // them: the filter panel by its button, the info panel by its key.
        t.push_back({"filter panel", [](SweepApp& app) -> QWidget* {
                         app.restoreMainWindow();
                         app.views->filterPanelController()->toggle(app.views->mainWindow());
                         settle();
                         return topLevelNamed("FilterPanel");
                     },
                     [](SweepApp& app) {
                         if (app.views->filterPanelController()->isPanelVisible())
                             app.views->filterPanelController()->toggle(nullptr);
                         settle();
                     }});
        t.push_back({"info panel", [](SweepApp& app) -> QWidget* {
                         app.restoreMainWindow();
                         app.views->restoreMainWindow();
                         // Ctrl+I works in the active main window once its menu
                         // entry is enabled, that is once the detail pane shows
                         // the document; under load both come late.
                         QWidget* window = app.views->mainWindow();
                         const auto infoEntry = [window]() -> QAction* {
                             for (QAction* action : window->findChildren<QAction*>())
                                 if (action->shortcut() == QKeySequence(QStringLiteral("Ctrl+I"))) return action;
                             return nullptr;
                         };
                         pumpUntil(
                             [&] {
                                 const QAction* entry = infoEntry();
                                 return window->isActiveWindow() && entry && entry->isEnabled();
                             },
                             std::chrono::seconds(10));
                         QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
                         QWidget* panel = nullptr;
                         pumpUntil([&] { return (panel = topLevelNamed("InfoPanel")) && panel->isVisible(); },
                                   std::chrono::seconds(10));
                         settle();
                         return panel;
                     },
                     [](SweepApp&) {
                         if (QWidget* w = topLevelNamed("InfoPanel")) w->close();
                         settle();
                     }});
        t.push_back({"quick look", [](SweepApp& app) -> QWidget* {
                         app.gs->setQuickLookTrigger(app.gs->quickLookTrigger() + 1);
                         QWidget* panel = nullptr;
                         pumpUntil([&] { return (panel = topLevelNamed("QuickLookPanel")) != nullptr; },
                                   std::chrono::seconds(10));
                         settle();
                         return panel;
                     },
                     [](SweepApp&) {
                         if (QWidget* w = topLevelNamed("QuickLookPanel")) w->close();
                         settle();
                     }});
        return t;
    }();
    return table;
}

// --- The walk over controls ------------------------------------------------------------

/// Controls the sweep does not activate, by objectName, and why.
const std::map<std::string, std::string>& skippedControls() {
    static const std::map<std::string, std::string> skipped{};
    return skipped;
}

struct Control {
    enum class Kind { button, combo, tabs, action, contextMenu } kind;
    QPointer<QWidget> widget;
    QPointer<QAction> action;
    int entry = -1; ///< combo or tab index, or the context menu's action
    std::string id;
};

bool isWalkable(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && !qobject_cast<const QScrollBar*>(w) &&
           !w->objectName().startsWith(QStringLiteral("qt_"));
}

void collectWidgets(QWidget* w, std::vector<QWidget*>& out, bool top) {
    if ((!top && w->isWindow()) || !w->isVisible()) return;
    out.push_back(w);
    for (QObject* child : w->children())
        if (auto* c = qobject_cast<QWidget*>(child)) collectWidgets(c, out, false);
}

std::string actionText(const QAction* action) {
    QString text = action->text();
    text.remove(QLatin1Char('&'));
    return text.toStdString();
}

void collectMenu(QMenu* menu, const std::string& path, std::vector<Control>& out) {
    Q_EMIT menu->aboutToShow(); // menus filled as they open
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
        const std::string name = path + " > " + actionText(action);
        if (action->menu())
            collectMenu(action->menu(), name, out);
        else
            out.push_back({Control::Kind::action, nullptr, action, -1, name});
    }
    Q_EMIT menu->aboutToHide();
}

std::vector<Control> controlsOf(QWidget* root) {
    std::vector<Control> out;
    if (auto* window = qobject_cast<QMainWindow*>(root); window && window->menuBar())
        for (QAction* top : window->menuBar()->actions())
            if (top->menu() && top->isVisible()) collectMenu(top->menu(), "menu " + actionText(top), out);
    std::vector<QWidget*> widgets;
    collectWidgets(root, widgets, true);
    for (QWidget* w : widgets) {
        if (!isWalkable(w)) continue;
        const std::string name = describe(w);
        if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->menu()) {
            collectMenu(tool->menu(), name, out);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (qobject_cast<QTabBar*>(w->parentWidget())) continue; // the tab bar's own scroll buttons
            out.push_back({Control::Kind::button, w, nullptr, -1,
                           name + (button->text().isEmpty() ? "" : " \"" + button->text().toStdString() + "\"")});
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                out.push_back({Control::Kind::combo, w, nullptr, i, name + " entry \"" + combo->itemText(i).toStdString() + "\""});
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                out.push_back({Control::Kind::tabs, w, nullptr, i, name + " tab \"" + tabs->tabText(i).toStdString() + "\""});
        }
        if (w->contextMenuPolicy() == Qt::CustomContextMenu || w->contextMenuPolicy() == Qt::ActionsContextMenu ||
            (qobject_cast<QAbstractItemView*>(w) && w->contextMenuPolicy() == Qt::DefaultContextMenu))
            out.push_back({Control::Kind::contextMenu, w, nullptr, -1, name + " context menu"});
    }
    // Each control once by its name: the same name again gets a number.
    std::map<std::string, int> seen;
    for (auto& control : out)
        if (const int n = ++seen[control.id]; n > 1) control.id += " #" + std::to_string(n);
    return out;
}

class Walker {
public:
    Walker(SweepApp& app) : app(app) {
        closer.setInterval(15);
        QObject::connect(&closer, &QTimer::timeout, [this] { closeNested(); });
        closer.start();
    }

    void setWindow(const std::string& name) {
        window = name;
        reported.clear();
    }

    void fault(const Fault& f) {
        const std::string entry = f.kind + " | " + f.widget + " | " + oneLine(f.detail);
        if (reported.insert(entry).second) line("fault " + window + " | " + entry);
    }

    void check(QWidget* root) {
        checkWidgets(root, [this](const Fault& f) { fault(f); });
    }

    /// Activates `control`; what it opens is checked, walked (at `depth` 0)
    /// and put away. False when the control was gone.
    bool activate(const Control& control, QWidget* rootWidget, int depth) {
        const QPointer<QWidget> root = rootWidget; // a control may delete it
        if (control.kind == Control::Kind::action ? !control.action : !control.widget) return false;
        if (control.widget && !isWalkable(control.widget)) return false;
        const auto before = shownTopLevels();
        line("control " + window + " | " + oneLine(control.id));
        menuChoice = -1;
        switch (control.kind) {
        case Control::Kind::button: {
            auto* button = qobject_cast<QAbstractButton*>(control.widget.data());
            const bool checkable = button->isCheckable() && !qobject_cast<QRadioButton*>(button);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            settle();
            // A check box is put back as it was, so the next controls find the window as it was.
            if (checkable && control.widget && isWalkable(control.widget)) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                settle();
            }
            break;
        }
        case Control::Kind::combo: {
            auto* combo = qobject_cast<QComboBox*>(control.widget.data());
            const int was = combo->currentIndex();
            combo->setCurrentIndex(control.entry);
            Q_EMIT combo->activated(control.entry);
            settle();
            if (control.widget && combo->currentIndex() != was && was >= 0) {
                combo->setCurrentIndex(was);
                Q_EMIT combo->activated(was);
                settle();
            }
            break;
        }
        case Control::Kind::tabs: {
            auto* tabs = qobject_cast<QTabBar*>(control.widget.data());
            const int was = tabs->currentIndex();
            tabs->setCurrentIndex(control.entry);
            settle();
            if (control.widget) tabs->setCurrentIndex(was);
            settle();
            break;
        }
        case Control::Kind::action:
            control.action->trigger();
            settle();
            break;
        case Control::Kind::contextMenu: {
            // The menu is opened once to learn its items, then once per item to choose it.
            menuItems.clear();
            openContextMenu(control.widget);
            const auto items = menuItems;
            for (std::size_t i = 0; i < items.size() && control.widget; ++i) {
                line("control " + window + " | " + oneLine(control.id + " > " + items[i]));
                menuChoice = static_cast<int>(i);
                openContextMenu(control.widget);
                menuChoice = -1;
                settle();
                handleOpened(before, root, control, depth);
            }
            break;
        }
        }
        if (app.gs->isQuitting()) return true; // what it opened goes with the application
        handleOpened(before, root, control, depth);
        app.applyRoundLook();
        if (root && root->isVisible()) check(root);
        return true;
    }

    /// Walks every control of `root`, skipping the first `first` of them;
    /// `reopen` brings the root back when a control put it away (null when
    /// gone for good), `restore` puts back what a control changed in it.
    /// Controls are found again after each one that rebuilt part of the
    /// window, and each is activated once.
    void walk(QWidget* root, std::size_t first, const std::function<QWidget*()>& reopen, int depth,
              const std::function<void()>& restore = {}) {
        QPointer<QWidget> current = root;
        std::set<std::string> visited;
        auto controls = controlsOf(root);
        for (std::size_t i = 0; i < std::min(first, controls.size()); ++i) visited.insert(controls[i].id);
        while (!app.gs->isQuitting()) {
            const bool allVisited = std::all_of(controls.begin(), controls.end(),
                                                [&](const Control& c) { return visited.count(c.id) > 0; });
            if ((!current || !current->isVisible()) && allVisited) return; // nothing left to open it for
            if (!current || !current->isVisible()) {
                current = reopen();
                if (!current) {
                    line("skip " + window + " | (the rest) | the window could not be opened again");
                    return;
                }
                controls = controlsOf(current);
            } else if (std::any_of(controls.begin(), controls.end(), [](const Control& c) {
                           return c.kind == Control::Kind::action ? !c.action : !c.widget;
                       })) {
                controls = controlsOf(current); // a control rebuilt part of the window
            }
            const auto next = std::find_if(controls.begin(), controls.end(),
                                           [&](const Control& c) { return !visited.count(c.id); });
            if (next == controls.end()) return;
            visited.insert(next->id);
            const std::string objectName = next->widget ? next->widget->objectName().toStdString() : "";
            if (const auto skip = skippedControls().find(objectName); skip != skippedControls().end()) {
                line("skip " + window + " | " + oneLine(next->id) + " | " + skip->second);
                continue;
            }
            if (depth == 0) line("at " + std::to_string(visited.size() - 1));
            activate(*next, current, depth);
            if (restore && current && current->isVisible()) {
                restore();
                settle();
            }
        }
    }

    const std::set<std::string>& reportedFaults() const { return reported; }

private:
    void openContextMenu(QWidget* w) {
        const QPoint at = w->rect().center();
        if (w->contextMenuPolicy() == Qt::CustomContextMenu) {
            Q_EMIT w->customContextMenuRequested(at);
        } else {
            QWidget* target = w;
            if (auto* view = qobject_cast<QAbstractItemView*>(w)) target = view->viewport();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        }
        settle();
        // A menu shown with popup() is still open: learn or choose its items here.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) handleMenu(menu);
    }

    void handleMenu(QMenu* menu) {
        checkMenu(menu, [this](const Fault& f) { fault(f); });
        std::vector<QAction*> items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isVisible() && a->isEnabled() && !a->menu()) items.push_back(a);
        if (menuChoice >= 0 && menuChoice < static_cast<int>(items.size())) {
            QAction* chosen = items[menuChoice];
            menuChoice = -1;
            // Chosen from a turn of the loop of its own: what the item opens
            // with exec() then waits there, and this timer goes on closing it.
            QTimer::singleShot(0, menu, [menu, chosen] {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            });
        } else {
            if (menuItems.empty())
                for (QAction* a : items) menuItems.push_back(actionText(a));
            menu->close();
        }
    }

    /// Called by the timer: a control that opened a menu, a dialog or a file
    /// chooser with exec() waits in a nested event loop for it to be closed.
    void closeNested() {
        if (QThread::currentThread()->loopLevel() == 0) return;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            handleMenu(menu);
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->isVisible()) return;
        const std::string outer = window;
        window = outer + " > " + describe(dialog);
        line("opened " + window + " \"" + oneLine(dialog->windowTitle().toStdString()) + "\"");
        check(dialog);
        window = outer;
        if (auto* chooser = qobject_cast<QFileDialog*>(dialog); chooser && chooser->fileMode() == QFileDialog::Directory) {
            // A folder chooser answers with the sweep's folder, as a person picking it would.
            chooser->setDirectory(QString::fromStdString(app.folder.parent_path().string()));
            chooser->selectFile(QString::fromStdString(app.folder.string()));
            QMetaObject::invokeMethod(chooser, "accept");
            return;
        }
        dialog->reject();
    }

    /// What `control` opened that still shows: checked, walked one level deep
    /// when it is a popup or a dialog of its own, and put away.
    void handleOpened(const std::set<QWidget*>& before, QWidget* root, const Control& control, int depth) {
        for (int round = 0; round < 4; ++round) {
            std::vector<QWidget*> fresh;
            for (QWidget* w : shownTopLevels())
                if (!before.count(w) && w != root) fresh.push_back(w);
            if (fresh.empty()) return;
            for (QWidget* w : fresh) {
                QPointer<QWidget> opened = w;
                const std::string outer = window;
                window = outer + " > " + describe(w);
                line("opened " + window + " \"" + oneLine(w->windowTitle().toStdString()) + "\"");
                check(w);
                if (auto* menu = qobject_cast<QMenu*>(w)) {
                    handleMenu(menu);
                    window = outer;
                    continue;
                }
                const bool sheetWindow = w == app.views->sheetWindow();
                const bool panel = (w->windowFlags() & Qt::Popup) == Qt::Popup || (w->windowFlags() & Qt::Tool) == Qt::Tool;
                const bool ownDialog = qobject_cast<QDialog*>(w) && !qobject_cast<QMessageBox*>(w) &&
                                       !qobject_cast<QFileDialog*>(w) && !sheetWindow;
                if (depth == 0 && (panel || ownDialog)) {
                    const QMetaObject* kind = w->metaObject();
                    walk(w, 0, [&]() -> QWidget* {
                        // Opened again by the same control.
                        const auto shown = shownTopLevels();
                        activateQuietly(control);
                        for (QWidget* again : shownTopLevels())
                            if (!shown.count(again) && again->metaObject() == kind) return again;
                        return nullptr;
                    }, 1);
                }
                window = outer;
                putAway(opened);
            }
            settle();
        }
    }

    /// The control's plain activation, to open again what it opens.
    void activateQuietly(const Control& control) {
        if (control.kind == Control::Kind::button && control.widget) {
            auto* button = qobject_cast<QAbstractButton*>(control.widget.data());
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        } else if (control.kind == Control::Kind::action && control.action) {
            control.action->trigger();
        }
        settle();
    }

    void putAway(QPointer<QWidget> w) {
        if (!w || !w->isVisible()) return;
        if (w == app.views->sheetWindow())
            app.views->endSheet();
        else if (auto* dialog = qobject_cast<QDialog*>(w.data()))
            dialog->reject();
        else
            w->close();
        settle();
        if (w && w->isVisible()) w->hide();
    }

    SweepApp& app;
    QTimer closer;
    std::string window;
    std::set<std::string> reported;
    int menuChoice = -1;
    std::vector<std::string> menuItems;
};

} // namespace

std::vector<std::string> windowNames() {
    std::vector<std::string> names;
    for (const auto& entry : windowTable()) names.push_back(entry.name);
    return names;
}

namespace {

/// Opens the window of `entry` in the round's look; null when it did not
/// open. A window that went while the look switched (a sheet the
/// application showed of its own accord in its place, as the disk-full
/// sheet's re-check does half a second after Retry) is opened once more.
QPointer<QWidget> openWindow(SweepApp& app, const WindowEntry& entry) {
    QPointer<QWidget> root;
    for (int attempt = 0; attempt < 2 && !root; ++attempt) {
        app.beforeOpening();
        root = entry.open(app);
        if (root) app.afterOpening();
        if (root && !root->isVisible()) root = nullptr;
    }
    return root;
}

/// Walks the window of `entry` from its control `firstControl`; false when
/// a control quit the application.
bool sweepWindow(SweepApp& app, Walker& walker, const WindowEntry& entry, int index, std::size_t firstControl) {
    line("window " + std::to_string(index) + " " + entry.name);
    walker.setWindow(entry.name);
    const QPointer<QWidget> root = openWindow(app, entry);
    if (!root) {
        walker.fault({"not reached", entry.name, "the window did not open"});
        return true;
    }
    walker.check(root);
    walker.walk(root, firstControl, [&]() -> QWidget* { return openWindow(app, entry); }, 0,
                [&] { entry.restore(app); });
    if (app.gs->isQuitting()) return false;
    entry.close(app);
    app.applyRoundLook();
    return true;
}

// --- The keyboard round ---------------------------------------------------------------

/// The widgets of `window` a person reaches with Tab: shown, enabled, taking
/// the focus by Tab and keeping it (not handing it to another widget).
std::vector<QWidget*> tabStops(QWidget* window) {
    std::vector<QWidget*> all, stops;
    collectWidgets(window, all, true);
    for (QWidget* w : all)
        if (w != window && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops.push_back(w);
    return stops;
}

/// A control may keep the focus for one press of Tab while it moves on
/// inside (a range slider from its lower to its upper thumb); one that keeps
/// it for this many presses holds Tab.
constexpr int trappedAfter = 3;

/// Where `key` (Tab or Backtab) moves the focus from `start`, press by press,
/// one entry per control reached, until it is back at `start`, stays
/// `trappedAfter` presses on one control (then last twice), or `limit` presses.
std::vector<QPointer<QWidget>> focusSteps(QWidget* start, Qt::Key key, std::size_t limit) {
    std::vector<QPointer<QWidget>> steps;
    QWidget* at = start;
    int stayed = 0;
    for (std::size_t press = 0; press < limit; ++press) {
        QTest::keyClick(at, key == Qt::Key_Backtab ? Qt::Key_Tab : key,
                        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        settle();
        QWidget* now = QApplication::focusWidget();
        if (now && now == at) {
            if (++stayed + 1 < trappedAfter) continue;
            steps.emplace_back(now);
            break;
        }
        stayed = 0;
        steps.emplace_back(now);
        if (!now || now == start) break;
        at = now;
    }
    return steps;
}

/// One walk of checkTabOrder, its faults handed to `fault`.
void walkTabOrder(const std::function<void(const Fault&)>& fault, QWidget* window, QWidget* start,
                  const std::vector<QWidget*>& stops) {
    const auto forward = focusSteps(start, Qt::Key_Tab, 2 * stops.size() + 4);
    std::vector<QWidget*> cycle{start};
    for (const auto& step : forward) {
        if (!step) {
            fault({"tab order", describe(cycle.back()), "Tab took the focus out of the window"});
            return;
        }
        if (step == cycle.back()) {
            fault({"tab trapped", describe(step),
                   "Tab leaves the focus on it, " + std::to_string(trappedAfter) + " presses in a row"});
            return;
        }
        if (step == start) break;
        if (step->window() != window) {
            fault({"tab order", describe(cycle.back()), "Tab went on to another window"});
            return;
        }
        cycle.push_back(step);
    }
    if (forward.empty() || forward.back() != start)
        fault({"tab order", describe(start), "Tab never comes back to where it started"});
    for (QWidget* stop : stops)
        if (std::find(cycle.begin(), cycle.end(), stop) == cycle.end() && stop->isVisible())
            fault({"not reached by Tab", describe(stop), stop->metaObject()->className()});
    start->setFocus(Qt::OtherFocusReason);
    settle();
    const auto backward = focusSteps(start, Qt::Key_Backtab, cycle.size() + 2);
    for (std::size_t i = 0; i + 1 < cycle.size() && i < backward.size(); ++i)
        if (backward[i] != cycle[cycle.size() - 1 - i]) {
            fault({"shift+tab order", describe(backward[i]),
                   "Shift+Tab went there from " + describe(i == 0 ? start : backward[i - 1].data()) +
                       ", Tab comes from " + describe(cycle[cycle.size() - 1 - i])});
            return;
        }
}

/// Tab and Shift+Tab in `window` from `start`: the focus moves on at every
/// press, reaches every control, and Shift+Tab goes back the way Tab came.
/// A window whose controls changed while it was walked (what it loads came
/// in meanwhile) is walked again, up to three times.
void checkTabOrder(Walker& walker, QWidget* window, QWidget* start) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto stops = tabStops(window);
        if (stops.size() < 2 || !start) return;
        std::vector<Fault> faults;
        walkTabOrder([&](const Fault& f) { faults.push_back(f); }, window, start, stops);
        settle();
        if (faults.empty()) return;
        if (tabStops(window) == stops || attempt == 2) {
            for (const auto& f : faults) walker.fault(f);
            return;
        }
        start->setFocus(Qt::OtherFocusReason);
        settle();
    }
}

/// What closes a window of the table other than Escape, pressed where the
/// focus is from the moment it opened: its keys, or none and why. A message
/// box closes on Escape when it has a button that cancels.
struct KeyExpectation {
    std::vector<QKeySequence> closingKeys;
    std::string whyNone;
};

const std::map<std::string, KeyExpectation>& keyExpectations() {
    const std::string forwardOnly = "the setup only goes forward: no page has a way back or out";
    static const std::map<std::string, KeyExpectation> expectations{
        {"quick look", {{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Space)}, {}}},
        {"batch editor", {{}, "a window of its own without a Cancel: its close button closes it"}},
        {"sheet aiFolderSetup", {{}, forwardOnly}},
        {"sheet aiFolderSetupPage2", {{}, forwardOnly}},
        {"sheet aiFolderSetupPage3", {{}, forwardOnly}},
        {"sheet aiFolderSetupPage4", {{}, forwardOnly}},
        {"sheet aiFolderSetupPageFinal", {{}, forwardOnly}},
        {"sheet connectFolderToMobileApp", {{}, "an empty sheet that no control asks for"}},
        {"sheet noSpaceLeftOnDisk", {{}, "the disk-full sheet offers Retry and Quit only"}},
    };
    return expectations;
}

/// Whether Escape ends `box`: it names a button for Escape, or has one
/// button only, or one that cancels.
bool hasCancel(const QMessageBox* box) {
    const auto buttons = box->buttons();
    return box->escapeButton() || buttons.size() == 1 ||
           std::any_of(buttons.begin(), buttons.end(),
                       [box](QAbstractButton* b) { return box->buttonRole(b) == QMessageBox::RejectRole; });
}

/// The keyboard round: every window of the table opened in Light, then
/// closed by its keys and walked by Tab.
bool keysOfWindow(SweepApp& app, Walker& walker, const WindowEntry& entry, int index) {
    line("window " + std::to_string(index) + " " + entry.name);
    walker.setWindow(entry.name);
    const bool partOfMainWindow = entry.name == "main window" || entry.name == "mail detail";
    const auto expected = keyExpectations().find(entry.name);
    if (expected != keyExpectations().end() && expected->second.closingKeys.empty())
        line("skip " + entry.name + " | Escape | " + expected->second.whyNone);
    if (!partOfMainWindow) {
        const std::vector<QKeySequence> keys = expected != keyExpectations().end()
                                                   ? expected->second.closingKeys
                                                   : std::vector<QKeySequence>{QKeySequence(Qt::Key_Escape)};
        for (const QKeySequence& key : keys) {
            app.views->restoreMainWindow();
            (void)QTest::qWaitForWindowActive(app.views->mainWindow());
            settle();
            const QPointer<QWidget> before = QApplication::focusWidget();
            const QPointer<QWidget> root = entry.open(app);
            if (!root || !root->isVisible()) {
                walker.fault({"not reached", entry.name, "the window did not open"});
                return true;
            }
            const QPointer<QWidget> window = root->window();
            if (auto* box = qobject_cast<QMessageBox*>(window.data()); box && !hasCancel(box)) {
                line("skip " + entry.name + " | Escape | a box without a button that cancels");
                entry.close(app);
                break;
            }
            // The focus comes back by itself to a window under a sheet or a
            // floating panel; a window of its own leaves that to the desktop.
            const bool floating = window == app.views->sheetWindow() || (window->windowFlags() & Qt::Tool) == Qt::Tool;
            QWidget* target = QApplication::focusWidget();
            if (!target) target = QApplication::activeWindow();
            const std::string keyName = key.toString().toStdString();
            if (!target) {
                walker.fault({"keys", describe(window), "nothing has the focus to take " + keyName});
            } else {
                line("control " + entry.name + " | " + keyName + " at " + oneLine(describe(target)));
                QTest::keyClick(target, static_cast<Qt::Key>(key[0].key()));
                if (!pumpUntil([&] { return !window || !window->isVisible(); }, std::chrono::seconds(2))) {
                    walker.fault({"keys", describe(window), keyName + " at " + describe(target) + " leaves it open"});
                    entry.close(app);
                } else if (floating && before &&
                           !pumpUntil([&] { return QApplication::focusWidget() == before; }, std::chrono::seconds(2))) {
                    walker.fault({"focus", describe(window), "after " + keyName + " the focus is at " +
                                                                 describe(QApplication::focusWidget()) + ", not back at " +
                                                                 describe(before)});
                }
            }
            settle();
            if (window && window->isVisible()) entry.close(app);
        }
    }
    // Tab, as a person does once they work in the window.
    const QPointer<QWidget> root = entry.open(app);
    if (!root || !root->isVisible()) return true;
    QWidget* window = root->window();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
    settle();
    QWidget* start = QApplication::focusWidget();
    if (!start || start->window() != window) {
        const auto stops = tabStops(window);
        if (!stops.empty()) {
            stops.front()->setFocus(Qt::TabFocusReason);
            settle();
            start = QApplication::focusWidget();
        }
    }
    line("control " + entry.name + " | Tab");
    checkTabOrder(walker, window, start);
    if (app.gs->isQuitting()) return false;
    entry.close(app);
    return true;
}

int finishRound(bool quit) {
    // A control that quits the application ends the round there; the test
    // starts the next round after that control.
    line(quit ? "quit" : "end");
    platform::stopProcessWorkers();
    return 0;
}

} // namespace

int runRound(Look look, int firstWindow, int firstControl) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quit = false;
    {
        SweepApp app(look);
        Walker walker(app);
        const auto& table = windowTable();
        for (int index = firstWindow; index < static_cast<int>(table.size()) && !quit; ++index)
            quit = !sweepWindow(app, walker, table[static_cast<std::size_t>(index)], index,
                                index == firstWindow ? static_cast<std::size_t>(firstControl) : 0);
    }
    return finishRound(quit);
}

// --- The small screens ----------------------------------------------------------------

std::string frameText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

/// Whether `inner` lies within `outer`, to the pixel.
bool within(const QRect& inner, const QRect& outer) { return outer.contains(inner); }

/// The round on a small screen (the test starts it under Xvfb with a window
/// manager and a scale): the main window opens where the application opens
/// it, within the screen's available area with its window manager's frame,
/// its minimum no wider than the area, the search field and the detail pane
/// on the screen. Then every other window of the table is opened and its
/// frame written ("frame <window> | x,y wxh | screen x,y wxh"); one that does
/// not fit is listed as a skip: the sheets and windows of a fixed size that
/// can't be made smaller are not fitted to such a screen.
int runScreenRound() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    {
        SweepApp app(Look::light, std::nullopt);
        Walker walker(app);
        auto* window = app.views->mainWindow();
        const QRect area = window->screen()->availableGeometry();
        // The window manager puts its frame around the window, and the window
        // fits itself into the screen with it once its frame has settled.
        pumpUntil([&] { return window->frameGeometry().top() < window->geometry().top(); }, std::chrono::seconds(10));
        pumpUntil([&] { return within(window->frameGeometry(), area); }, std::chrono::seconds(3));
        settle();
        line("window 0 main window");
        walker.setWindow("main window");
        line("frame main window | " + frameText(window->frameGeometry()) + " | " + frameText(area));
        if (window->frameGeometry().top() >= window->geometry().top())
            walker.fault({"screen", "MainWindow", "no window manager put a frame around it"});
        if (!within(window->frameGeometry(), area))
            walker.fault({"screen", "MainWindow", "frame " + frameText(window->frameGeometry()) + " beyond " + frameText(area)});
        if (window->minimumWidth() > area.width())
            walker.fault({"screen", "MainWindow", "minimum width " + std::to_string(window->minimumWidth()) +
                                                      " wider than the screen's " + std::to_string(area.width())});
        for (QWidget* part :
             {static_cast<QWidget*>(window->searchField()), window->paneWidget(app::window::Pane::detail)}) {
            const QRect shown(part->mapToGlobal(QPoint(0, 0)), part->size());
            if (!part->isVisible() || !within(shown, area))
                walker.fault({"screen", describe(part), "at " + frameText(shown) + ", not within " + frameText(area)});
        }
        const auto& table = windowTable();
        for (std::size_t index = 1; index < table.size(); ++index) {
            const auto& entry = table[index];
            if (entry.name == "mail detail") continue; // a pane of the main window
            line("window " + std::to_string(index) + " " + entry.name);
            walker.setWindow(entry.name);
            const QPointer<QWidget> root = entry.open(app);
            if (!root || !root->isVisible()) {
                walker.fault({"not reached", entry.name, "the window did not open"});
                continue;
            }
            QWidget* shown = root->window();
            // A window the window manager frames is measured once it has.
            pumpUntil([&] { return shown->width() > 1 && shown->frameGeometry() != shown->geometry(); },
                      std::chrono::seconds(2));
            settle();
            const QRect frame = shown->frameGeometry();
            line("frame " + entry.name + " | " + frameText(frame) + " | " + frameText(area));
            if (!within(frame, area))
                line("skip " + entry.name + " | fit | frame " + frameText(frame) + " beyond " + frameText(area));
            entry.close(app);
        }
    }
    return finishRound(false);
}

int runKeysRound(int firstWindow) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quit = false;
    {
        SweepApp app(Look::light);
        Walker walker(app);
        const auto& table = windowTable();
        for (int index = firstWindow; index < static_cast<int>(table.size()) && !quit; ++index)
            quit = !keysOfWindow(app, walker, table[static_cast<std::size_t>(index)], index);
    }
    return finishRound(quit);
}

int runReplacedWindowCase() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    {
        SweepApp app(Look::switched);
        Walker walker(app);
        // The application shows a sheet of its own while the look switches
        // after the window opened, once.
        app.duringSwitch = [&app] {
            app.duringSwitch = nullptr;
            app.gs->showModalSheet(ModalSheetViewStates::workFolderProcessing);
        };
        const auto& table = windowTable();
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [](const WindowEntry& e) { return e.name == "sheet keyboardShortcuts"; });
        sweepWindow(app, walker, *entry, static_cast<int>(entry - table.begin()), 0);
    }
    return finishRound(false);
}

} // namespace trovix::sweep
