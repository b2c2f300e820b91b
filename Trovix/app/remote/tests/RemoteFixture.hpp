#pragma once
// The remote control's tests drive the real application window, offscreen,
// through the real API server on 127.0.0.1: the global state with a folder
// of generated documents registered and indexed, the search list, the window
// layer with its main window and panes, the remote control attached to them,
// and a server whose routes include the remote control's. Requests run on a
// thread of their own while the test's thread runs Qt's event loop, which is
// the main thread the remote control hops onto.

#include "Trovix/app/window/tests/WindowTestSupport.hpp"

#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/app/remote/RemoteControl.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/state/AppDocumentHost.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QApplication>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace trovix::app::remote::testing {

/// One answer of the server: its status and its body as JSON (null when the
/// body is not JSON).
struct Reply {
    int status = 0;
    nlohmann::json json;
    std::string body;
};

class RemoteFixture : public app::window::windowtest::WindowTestBase {
protected:
    /// The window, the remote control and the server, with no folder.
    void openWindow(platform::Duration mainThreadLimit = RemoteWindowAccess::defaultLimit) {
        auto& state = startState(nullptr);
        searchList = std::make_unique<models::search::ListSearchViewModel>(*registry, state, platform::SettingsStore::standard());
        state.attachSearchList(*searchList);
        views = std::make_unique<app::window::WidgetShellViews>(state);
        views->installPanes(*registry, *searchList);
        views->buildMainMenu({});
        views->createMainWindow(QRect(0, 0, 1400, 820), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(views->mainWindow()));
        // The window's first focus arrives with its activation, after it is
        // exposed; the window records where focus goes, so a test that sets
        // the focus record waits for that first focus to have landed.
        ASSERT_TRUE(app::window::windowtest::pumpUntil([] { return QApplication::focusWidget() != nullptr; }));
        remote = std::make_unique<RemoteControl>(platform::mainExecutor(), mainThreadLimit);
        remote->attach({state, *searchList, *views->paneModels(), *views});
        startServer();
    }

    /// "Belege" with a two-page PDF and two text notes, registered as the
    /// user would and indexed.
    std::filesystem::path addDocumentFolder() {
        const std::filesystem::path folder = home.scratch() / "Belege";
        std::filesystem::create_directories(folder);
        testsupport::writeTextPdf(folder / "rechnung.pdf", {"Rechnung Zahnarzt Doktor Berg", "Seite zwei Zahnarzt"});
        std::ofstream(folder / "notiz.txt") << "Termin beim Zahnarzt am Montag";
        std::ofstream(folder / "einkauf.txt") << "Brot Milch Eier";
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(folder));
        gs->registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
        // Listed at once, selected (which ends any search) once the folder's
        // engine has started: a search typed before that would be cleared.
        // The timed steps of that end have run too: a request would otherwise
        // run them first and put back the focus from before, over a focus the
        // test has set meanwhile.
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            return gs->sidebarItems().size() == 1 && !gs->isAddingFolder() && gs->selectedSidebarItem() &&
                   !gs->isLeavingSearch();
        }));
        SearchParameters probe = gs->currentSearchParameters();
        probe.searchText = "zahnarzt";
        probe.rootFolderUrlStrings = {folder.string()};
        // Both found and fully processed: the text becomes searchable a little
        // before the item's own row (page count, state) is written.
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            const auto items = search::searchFolders(*registry, probe, 1, 10, {}).items;
            return items.size() == 2 && std::all_of(items.begin(), items.end(), [](const PimItem& item) {
                       return item.processingState() == PimItemProcessingStates::complete;
                   });
        }));
        return folder;
    }

    /// Sends a request with the token and waits for the answer while the
    /// event loop runs.
    Reply call(std::string_view method, std::string_view target, std::optional<std::string> body = std::nullopt) {
        std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server->actualPort()) + "\r\nAuthorization: Bearer " + token + "\r\n";
        if (body) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
        text += "\r\n" + body.value_or("");
        auto answer = std::async(std::launch::async, [port = server->actualPort(), text] {
            return testsupport::rawHttpExchange(port, text);
        });
        EXPECT_TRUE(app::window::windowtest::pumpUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const auto raw = answer.get();
        return Reply{raw.status, nlohmann::json::parse(raw.body, nullptr, false), raw.body};
    }
    Reply get(std::string_view target) { return call("GET", target); }
    Reply post(std::string_view target, std::string body) { return call("POST", target, std::move(body)); }
    Reply patch(std::string_view target, std::string body) { return call("PATCH", target, std::move(body)); }

    void TearDown() override {
        if (server) server->shutDown();
        server.reset();
        if (remote) remote->detach();
        views.reset();
        searchList.reset();
        WindowTestBase::TearDown();
    }

    std::unique_ptr<models::search::ListSearchViewModel> searchList;
    std::unique_ptr<app::window::WidgetShellViews> views;
    std::unique_ptr<RemoteControl> remote;
    api::ApiTokenVault vault{std::make_shared<api::InMemoryApiTokenStore>(), platform::SettingsStore::standard()};
    std::string token;
    std::unique_ptr<api::ApiServer> server;

private:
    void startServer() {
        token = *vault.replaceToken();
        auto options = api::ApiServerOptions::standard();
        options.vault = &vault;
        options.registry = registry.get();
        options.documentHost = std::make_shared<state::AppDocumentHost>(*gs);
        options.appRoutes = remote->routes();
        options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort()};
        server = std::make_unique<api::ApiServer>(std::move(options));
        server->start();
        ASSERT_NE(server->actualPort(), 0);
    }
};

} // namespace trovix::app::remote::testing
