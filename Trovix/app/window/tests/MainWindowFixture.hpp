#pragma once
// The real main window with its real panes, offscreen, for the tests that use
// it as a person does: the global state, the search list on it and the window
// layer with its window, menus and panes; folders registered as the user
// would have (with their bookmarks) or chosen in the folder chooser.

#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/app/window/tests/WindowTestSupport.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QDBusConnection>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

namespace trovix::app::window::windowtest {

class MainWindowFixture : public WindowTestBase {
protected:
    /// The global state, the search list on it and the window layer with its
    /// window and panes; the look follows the desktop portal on `desktopBus`.
    MainWindow& openWindow(QRect frame = QRect(0, 0, 1400, 820),
                           QDBusConnection desktopBus = QDBusConnection::sessionBus()) {
        auto& state = startState(nullptr);
        searchList = std::make_unique<models::search::ListSearchViewModel>(*registry, state, platform::SettingsStore::standard());
        state.attachSearchList(*searchList);
        views = std::make_unique<WidgetShellViews>(state, std::move(desktopBus));
        views->installPanes(*registry, *searchList);
        views->buildMainMenu({});
        views->createMainWindow(frame, {});
        EXPECT_TRUE(QTest::qWaitForWindowExposed(views->mainWindow()));
        return *views->mainWindow();
    }
    void TearDown() override {
        views.reset();
        searchList.reset();
        WindowTestBase::TearDown();
    }

    /// A folder with a note, registered as the user would have (its bookmark).
    std::filesystem::path registeredFolder() {
        const std::filesystem::path folder = home.scratch() / "Akten";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "note.txt") << "Rechnung Nummer 4711";
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(folder));
        return folder;
    }

    /// Selects the sidebar's first folder, as a click on it does, and lets
    /// the selection's timed focus steps pass (a person is not faster).
    void selectFirstFolder() {
        ASSERT_TRUE(pumpUntil([&] { return !gs->sidebarItems().empty(); }));
        gs->setSelectedSidebarItem(gs->sidebarItems().front());
        pumpUntil([] { return false; }, std::chrono::seconds(1));
    }

    /// Answers the next folder chooser with `folder`.
    void chooseFolderWhenAsked(const std::filesystem::path& folder) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, folder] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* chooser = qobject_cast<QFileDialog*>(widget); chooser && chooser->isVisible()) {
                    chooser->setDirectory(QString::fromStdString(folder.string()));
                    QMetaObject::invokeMethod(chooser, "accept");
                    poll->deleteLater();
                }
        });
        poll->start(20);
    }

    std::unique_ptr<models::search::ListSearchViewModel> searchList;
    std::unique_ptr<WidgetShellViews> views;
};

} // namespace trovix::app::window::windowtest
