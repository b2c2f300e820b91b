// The program entry of Trovix: one running instance per user, the optional
// reset of its data, the local API server with its MCP endpoint, the
// application delegate's start-up, the event loop, and an orderly end however
// the application is asked to quit (the Quit command, closing the last window,
// SIGTERM or SIGINT, the forced-update watcher).
#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvFeedbackKitModel/FeedbackStoreModel.hpp"
#include "OrvFeedbackKitUI/FeedbackDockBadge.hpp"
#include "OrvFeedbackKitUI/FeedbackNotifications.hpp"
#include "OrvFeedbackKitUI/SleepWakeWatcher.hpp"
#include "Platform/CrashHandler/CrashHandler.hpp"
#include "Platform/Executor.hpp"
#include "Platform/MemoryRelease.hpp"
#include "Platform/OutOfResources.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "Platform/Shutdown.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/app/AppDelegate.hpp"
#include "Trovix/app/DrawingThreads.hpp"
#include "Trovix/app/HelpText.hpp"
#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/app/SingleInstance.hpp"
#include "Trovix/app/TaskThreads.hpp"
#include "Trovix/app/TerminationSignals.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mcp/McpToolExecutor.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/app/remote/RemoteControl.hpp"
#include "Trovix/search/MailHits.hpp"
#include "Trovix/state/AppDocumentHost.hpp"
#include "Trovix/state/AppMailHost.hpp"
#include "Trovix/state/ContainerReset.hpp"
#include "Trovix/state/FeedbackSupport.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/MobileSharing.hpp"
#include "Trovix/ui/crash/CrashReportViews.hpp"
#include "Trovix/ui/gallery/WidgetGallery.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// What the application knows about its own build; the resources stay where
// the bundle finds them by default (<bin>/../share/trovix).
void installMainBundle() {
    auto bundle = ula::mainBundle();
    bundle.info = {{"name", "Trovix"},
                   {"identifier", TROVIX_BUNDLE_ID},
                   {ula::bundleVersionKey, TROVIX_VERSION},
                   {ula::bundleBuildKey, TROVIX_BUILD_NUMBER}};
    ula::setMainBundle(std::move(bundle));
}

// The local API server serves /mcp too, with the assistant tools, and the
// remote control of the window. The shared
// server is made at its first start, after the launch's LAN migration, so
// its bind address follows the setting as it stands then.
void installApiServer(trovix::app::AppDelegateServices& services, trovix::state::GlobalStateViewModel& gs,
                      const trovix::app::remote::RemoteControl& remote,
                      std::shared_ptr<trovix::mobile::MobileSharedFolders> mobileFolders) {
    using trovix::api::ApiServer;
    ApiServer::setSharedOptions([&gs, appRoutes = remote.routes(), mobileFolders] {
        auto options = trovix::api::ApiServerOptions::standard();
        options.documentHost = std::make_shared<trovix::state::AppDocumentHost>(gs);
        options.mailHost = std::make_shared<trovix::state::AppMailHost>(gs, *options.settings);
        options.appRoutes = appRoutes;
        options.mobileFolders = mobileFolders;
        options.makeMcpEndpoint = trovix::mcp::McpToolExecutor::endpointFactory();
        return options;
    });
    services.startApiServer = [] {
        // A listening server needs a token to check requests against: the
        // first start makes one and keeps it in the secret store.
        if (!trovix::api::ApiTokenVault::shared().ensureToken())
            trovix::api::apiLog("Kein Token gespeichert — alle Anfragen werden abgewiesen");
        ApiServer::shared().start();
    };
    services.stopApiServer = [] {
        if (auto* server = ApiServer::sharedIfMade()) server->stop();
    };
}

// `trovix --version`: the version, and the helper program this copy starts,
// so an installation is checked without a display and without touching any
// data. Fails when the helper is missing: such a copy can't read a PDF.
int printVersion() {
    std::printf("Trovix %s (build %s)\n", TROVIX_VERSION, TROVIX_BUILD_NUMBER);
    const auto worker = trovix::processing::pdfWorkerProgram();
    std::printf("PDF worker: %s\n", worker ? worker->c_str() : "not found");
    return worker ? 0 : 1;
}

// `trovix --help`: the text of the manual page, answered like --version
// before anything else runs. Fails when the text could not be written out.
int printHelp() {
    const auto& text = trovix::app::helpText;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

// The end of a start that the system refused a thread or memory, or that
// another system call failed out of: a message and status 1. Threads of the
// engine may still run, so the end skips the static destructors they could
// use, as a kill would (the stores are made for that).
[[noreturn]] void endStartOn(const std::exception& error) {
    if (platform::isOutOfResources(error))
        std::fprintf(stderr, "Trovix stopped: not enough memory or threads for this process (%s)\n", error.what());
    else
        std::fprintf(stderr, "Trovix stopped: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

// A thread or memory the system refuses while the program starts (no threads
// or address space left for the process, as under a tight `ulimit -v`) ends
// the start with a message and status 1 instead of a crash; the pools and
// queues of the engine take such a refusal as fewer workers or as one failed
// piece of work and don't get here.
int main(int argc, char** argv) try {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return printVersion();
        if (std::strcmp(argv[i], "--help") == 0) return printHelp();
    }
    platform::configureMalloc(); // before any other thread allocates
    // Every return of main is an orderly end and removes this run's crash
    // files again (nothing when the handler was never installed).
    struct CrashHandlerEnd {
        ~CrashHandlerEnd() { platform::crash::finishCleanly(); }
    } crashHandlerEnd;

    // One running Trovix: a later start hands its arguments over and ends
    // before the toolkit runs, so it needs no display. Only the one running
    // instance may move the data away, and only before anything has opened it:
    // a reset is never handed to a running Trovix.
    QStringList given;
    for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
    const bool gallery = given.contains(QStringLiteral("--widget-gallery"));
    const bool resetRequested = given.contains(QString::fromUtf8(
        trovix::state::resetContainerArgument.data(), static_cast<int>(trovix::state::resetContainerArgument.size())));
    trovix::app::SingleInstance instance;
    // The developer's widget gallery runs on its own: no instance lock, no data.
    switch (gallery          ? trovix::app::SingleInstance::Role::standalone
            : resetRequested ? instance.startAlone()
                             : instance.start(given)) {
    case trovix::app::SingleInstance::Role::handedOver:
        return 0;
    case trovix::app::SingleInstance::Role::unreachable:
        std::fprintf(stderr, "%s\n", trovix::app::text("appAlreadyRunningError").c_str());
        return 1;
    case trovix::app::SingleInstance::Role::alreadyRunning:
        std::fprintf(stderr, "%s\n", trovix::app::text("resetContainerWhileRunningError").c_str());
        return 1;
    case trovix::app::SingleInstance::Role::primary:
    case trovix::app::SingleInstance::Role::standalone:
        break;
    }

    QApplication app(argc, argv);
    if (!trovix::app::keepDrawingThreads(trovix::app::drawingThreadCount())) {
        // Qt counts the refused thread as busy for good: its own end would
        // wait for it, so this start ends here, before it has written anything.
        std::fprintf(stderr, "Trovix can't start: the system refused the threads it draws with "
                             "(not enough memory or threads for this process)\n");
        std::_Exit(1);
    }
    trovix::app::keepTaskThreads();
    QApplication::setApplicationName("Trovix");
    QApplication::setApplicationVersion(TROVIX_VERSION);
    QApplication::setDesktopFileName("trovix");
    QApplication::setStyle("Fusion");
    app.setQuitOnLastWindowClosed(false); // the delegate decides
    installMainBundle();
    if (gallery) return trovix::ui::runWidgetGallery(argc, argv);

    instance.listen();
    std::vector<trovix::state::ContainerResetFailure> resetFailures;
    if (resetRequested) resetFailures = trovix::state::resetContainer().kept;
    // This process is the running Trovix: only it records crashes, from here
    // on, so a later start (or one that found no display) never leaves a dump
    // for the next start to offer.
    const auto crashFolder = platform::paths::applicationSupportDir() / TROVIX_BUNDLE_ID;
    platform::crash::install(crashFolder);

    // Lives until the process ends: work posted late is never run elsewhere.
    ula::viewmodels::installQtMainExecutor();

    const QStringList arguments = app.arguments().mid(1);

    // Asked before this start writes its installation identifiers.
    const bool earlierInstallation = trovix::hasEarlierInstallation(platform::SettingsStore::standard());

    trovix::app::TerminationSignals terminationSignals;
    auto& registry = trovix::indexing::CoreManagerData::shared();
    // The engine's counters and events go to the collector the API reports from.
    registry.diagnostics()->install(
        [](std::string_view counter, std::int64_t by) { trovix::api::DiagnosticsCollector::shared().increment(counter, by); },
        [](std::string_view source, std::string_view detail) {
            trovix::api::DiagnosticsCollector::shared().record(source, detail);
        });
    trovix::state::GlobalStateViewModel gs({.registry = &registry, .bookmarks = {}, .watchFolders = true});
    // The search result list's model: the global state publishes each search to it.
    trovix::models::search::ListSearchViewModel searchList(registry, gs, platform::SettingsStore::standard());
    // Searches that include the mail source list its hits too.
    searchList.setMailSearch(trovix::search::appleMailSearch(platform::SettingsStore::standard()));
    gs.attachSearchList(searchList);
    // The window layer, and the models of the main window's panes: made once
    // here, gone before the search list and the global state.
    trovix::app::window::WidgetShellViews views(gs);
    views.installPanes(registry, searchList);
    // The API's remote control reaches the window through its panes' models.
    trovix::app::remote::RemoteControl remote(platform::mainExecutor());
    remote.attach({gs, searchList, *views.paneModels(), views});
    trovix::app::AppDelegateServices services;
    services.settings = &platform::SettingsStore::standard();
    services.registry = &registry;
    services.earlierInstallation = earlierInstallation;
    services.quitEventLoop = [] { QCoreApplication::exit(0); };
    // The mail indexer is made at its first start (launch or the sidebar's
    // switch); the end stops it only when it was made.
    static std::atomic<bool> mailIndexerMade{false};
    const auto startMailIndexer = [] {
        mailIndexerMade = true;
        trovix::mail::AppleMailIndexer::shared().start();
    };
    services.startMailIndexer = startMailIndexer;
    services.stopMailIndexer = [] {
        if (mailIndexerMade) trovix::mail::AppleMailIndexer::shared().stopAndJoin();
    };
    gs.setMailIndexer(startMailIndexer, [] {
        if (mailIndexerMade) trovix::mail::AppleMailIndexer::shared().stop();
    });
    // The phone side: the shared folders, the sync poller, and the folders'
    // engines telling them of changes.
    trovix::state::MobileSharing mobileSharing(gs, trovix::state::MobileSharing::makeApplicationManager());
    services.startMobileSharing = [&mobileSharing] { mobileSharing.start(); };
    services.finishMobileSharing = [&mobileSharing] { mobileSharing.finish(); };
    installApiServer(services, gs, remote, mobileSharing.manager());
    // Crash reporting runs in the one instance that holds the lock.
    auto& crashReporter = trovix::crash::CrashReporter::shared(
        {.folder = crashFolder, .feedbackStore = trovix::state::sharedFeedbackStore});
    trovix::ui::crash::installCrashReportViews(crashReporter);
    services.startCrashReporter = [&crashReporter] { crashReporter.start(); };
    services.endCrashReporterSession = [&crashReporter] { crashReporter.sessionEnded(); };
    services.resetFailures = std::move(resetFailures);
    views.setApiServerStart(services.startApiServer);
    views.setMobileSharing(mobileSharing.manager());
    trovix::app::AppDelegate delegate(std::move(services), views, gs);

    // SIGTERM and SIGINT are the system asking the program to end (a logout,
    // a service manager, Ctrl-C): the delegate terminates at once, without
    // the quarter second the Quit command leaves for its sheet to close.
    QObject::connect(&terminationSignals, &trovix::app::TerminationSignals::received, &delegate,
                     [&delegate](int) { delegate.terminate(); });
    QObject::connect(&instance, &trovix::app::SingleInstance::argumentsReceived, &delegate,
                     [&delegate](const QStringList& handedOver) {
                         ula::logMessage("[Instance] a later start handed over " + std::to_string(handedOver.size()) +
                                         " arguments");
                         delegate.handleArguments(handedOver);
                     });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &delegate, &trovix::app::AppDelegate::lastWindowClosed);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
                     });

    // The feedback kit: one store for the life of the process, its desktop
    // notifications, its model for the views, the launcher badge (unread
    // replies plus unread scans from the phone) and its reply checks.
    const auto feedback = trovix::state::sharedFeedbackStore();
    feedback->openHandler = [&gs, &views] {
        views.activateApplication();
        gs.showModalSheet(trovix::models::sheets::ModalSheetViewStates::supportTicket);
    };
    orv::ui::FeedbackNotifications feedbackNotifications;
    feedbackNotifications.applicationIsActive = [] {
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    feedbackNotifications.registerStore(feedback);
    orv::models::FeedbackStoreModel feedbackModel(feedback);
    orv::ui::SleepWakeWatcher wakeWatcher([&feedbackModel] { feedbackModel.systemDidWake(); });
    orv::ui::FeedbackDockBadge dockBadge(feedback,
                                         [] { return trovix::mobile::ScannerItemsManager::shared()->unreadCount(); });
    trovix::state::setDockBadgeRefresher([&dockBadge] { dockBadge.refresh(); });
    feedback->startReplyChecks();

    int status = 0;
    if (delegate.applicationWillFinishLaunching()) {
        delegate.applicationDidFinishLaunching();
        // The plugins the window loaded are named in a dump from here on.
        platform::crash::refreshModuleMap();
        delegate.handleArguments(arguments);
        status = app.exec();
    }
    delegate.applicationWillTerminate();
    trovix::state::setDockBadgeRefresher({});
    // Requests still arriving find no window from here on.
    remote.detach();

    // Everything the program started has ended and its files are written. The
    // event loop runs no more main-thread work, and the engine's process-wide
    // objects end their threads before the static destructors run.
    ula::viewmodels::qtMainExecutor().close();
    platform::stopProcessWorkers();
    return status;
} catch (const std::system_error& error) {
    endStartOn(error);
} catch (const std::bad_alloc& error) {
    endStartOn(error);
}
