// trovix-sidebar-preview — the sidebar pane over a sample set of places (two
// folders, an AI folder, group headers, a separator, the recent scans and the
// Apple Mail source with its badge), for a developer to look at and for
// screenshots. Everything it stores lives in a temporary home.
//
// Command line:  [--dark] [--search] [--screenshot <file.png>]
//   --dark        the dark look (default: light)
//   --search      the pane as it is while a search runs
//   --screenshot  once the pane has settled, saves a picture of it and quits
#include "Platform/SettingsStore.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"
#include "Trovix/ui/sidebar/SidebarView.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::style;

namespace {

// Makes a folder under the temporary home and bookmarks it. For an AI folder it also writes the
// configuration file; an ofstream creates no directories, so the folder's data directory has to
// exist by then.
fs::path sampleFolder(const fs::path& home, const std::string& name, bool aiFolder) {
    const fs::path folder = home / "Documents" / name;
    fs::create_directories(folder);
    SecurityBookmarks().saveBookmark(folder);
    if (aiFolder)
        std::ofstream(aifolders::RootFolderConfigManager(rootFolderDataDirectoryUrl(folder)).configFileUrl)
            << R"({"aifolder": true})";
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    bool dark = false;
    bool searching = false;
    std::optional<QString> screenshot;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--dark") {
            dark = true;
        } else if (argument == "--search") {
            // A "--screenshot" without a file name after it fails the next test and ends in the
            // usage text with exit code 2.
            searching = true;
        } else if (argument == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::cerr << "usage: trovix-sidebar-preview [--dark] [--search] [--screenshot <file.png>]\n";
            return 2;
        }
    }

    // Declared before the application, the style, the state and the pane, so it is destroyed after
    // them and its files are removed last.
    QTemporaryDir scratch;
    const fs::path home = scratch.path().toStdString();
    // Redirects the home and the XDG directories before the application and the settings store are
    // first used, so that what they look up through these variables lands in the temporary
    // directory. The final 1 in setenv replaces values the developer's session already has.
    for (const auto& [variable, folder] : {std::pair{"HOME", ""}, std::pair{"XDG_CONFIG_HOME", ".config"},
                                          std::pair{"XDG_DATA_HOME", ".local/share"},
                                          std::pair{"XDG_STATE_HOME", ".local/state"},
                                          std::pair{"XDG_CACHE_HOME", ".cache"}}) {
        fs::create_directories(home / folder);
        ::setenv(variable, (home / folder).c_str(), 1);
    }

    QApplication app(argc, argv);
    ula::viewmodels::installQtMainExecutor();

    const auto archive = sampleFolder(home, "Archiv", false);
    const auto taxes = sampleFolder(home, "Steuer 2024", false);
    const auto receipts = sampleFolder(home, "Belege", true);
    auto& settings = platform::SettingsStore::standard();
    settings.set(state::GlobalStateViewModel::mailSourceEnabledKey, true);
    {
        // The list is saved and the manager gone before the global state is made, which is handed
        // no items directly. The header titled "-" stands for the separator.
        models::sidebar::SidebarManager sidebar(settings);
        const auto header = [](const std::string& title) {
            return models::sidebar::SidebarItem{ula::Uuid::random(), models::sidebar::SidebarItemTypes::groupHeader,
                                                std::nullopt, title, false};
        };
        sidebar.saveSidebarItems({header("Ablage"), sidebar.makeFolderItem(archive.string()),
                                  sidebar.makeFolderItem(taxes.string()), header("-"), header("Automatisch"),
                                  sidebar.makeFolderItem(receipts.string()), sidebar.makeScannedFilesItem(),
                                  sidebar.makeAppleMailSourceItem()});
    }

    PimStyle style(settings, home / "defaultStyle.json");
    // Applied before the pane exists, so its constructor already mixes the background from the
    // chosen look.
    style.applyStyle(dark ? ula::viewmodels::StyleTypes::dark : ula::viewmodels::StyleTypes::light);
    ula::views::followStyle(app, style);

    auto registry = indexing::CoreManagerData::create();
    // The order of these locals matters: they are destroyed in reverse, so the pane goes before
    // the state and the style it refers to, and the state before the registry.
    state::GlobalStateViewModel gs({.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
    ui::SidebarView pane(gs, style);
    pane.resize(260, 480);
    // The numbers agree with each other: 16000 mails less 322 missing are the 15678 indexed ones.
    // A count above 999 also makes the badge use its form in thousands.
    pane.setMailIndexState({.isIndexing = true, .indexedCount = 15678, .lastCoverageEnvelope = 16000,
                            .lastCoverageMissing = 322});
    pane.setUnreadScanCount(3);
    pane.show();

    // Connected before the event loop starts, and with the pane as context, so the handler cannot
    // run once the pane is gone. Capturing main's locals by reference works because main stays in
    // exec meanwhile.
    QObject::connect(&gs, &state::GlobalStateViewModel::asyncInitCompletedChanged, &pane, [&] {
        // Only entries with a record can match; headers have none, hence the test before
        // urlString.
        for (const auto& item : gs.sidebarItems())
            if (item.pimItem && item.pimItem->urlString() == archive.string()) gs.setSelectedSidebarItem(item);
        // After the selection's own end of any search (0.1 s).
        if (searching)
            QTimer::singleShot(300, &pane, [&] {
                // Two of the three folders are in the scope. The parameters come before the
                // interface state, so the header and the check boxes already describe this scope
                // when the search page appears.
                gs.setSearchParameters(SearchParameters({archive.string(), receipts.string()}, SortOrders::new2Old));
                gs.setUserinterfaceState(models::search::UserinterfaceStates::search);
            });
        // At 800 ms the picture is taken 500 ms after the search page was requested at 300 ms. The
        // exit code is 0 when the file was saved and 1 when not; without this option the program
        // runs until it is closed.
        if (screenshot)
            QTimer::singleShot(800, &pane, [&] { app.exit(pane.grab().save(*screenshot, "PNG") ? 0 : 1); });
    });
    const int status = app.exec();
    // Runs after the event loop has ended and while the state and the pane still exist; they are
    // destroyed only when main returns.
    ula::viewmodels::qtMainExecutor().close();
    gs.stopStartup();
    return status;
}
