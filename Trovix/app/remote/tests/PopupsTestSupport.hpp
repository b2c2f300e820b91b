#pragma once
// What the tests of the popups, the window probes and the open and screenshot
// routes add to the remote control's fixture: sheets presented and ended as
// the application delegate does it (the sheet presenter's real window), a
// document shown in the detail pane, and requests whose headers are read too.

#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"

#include <QDialog>

namespace trovix::app::remote::testing {

class PopupsFixture : public RemoteFixture {
protected:
    /// The window, with the sheet window following the global state's
    /// requests as the delegate makes it follow them.
    void openWindowWithSheets() {
        openWindow();
        QObject::connect(gs.get(), &state::GlobalStateViewModel::presentModalSheetRequested, gs.get(),
                         [this](models::sheets::ModalSheetViewStates state,
                                const std::optional<std::filesystem::path>& url) {
                             gs->setShowingModalSheet(true);
                             views->beginSheet(state, url, 13, [this] {
                                 if (gs->showingModalSheet()) gs->setShowingModalSheet(false);
                             });
                         });
        QObject::connect(gs.get(), &state::GlobalStateViewModel::sheetDismissRequested, gs.get(),
                         [this] { views->endSheet(); });
    }

    /// Asks the global state for a sheet and waits for its window.
    QDialog* openSheet(models::sheets::ModalSheetViewStates state) {
        gs->showModalSheet(state);
        EXPECT_TRUE(app::window::windowtest::pumpUntil(
            [&] { return views->sheetWindow() && views->sheetWindow()->isVisible() && gs->showingModalSheet(); }));
        return views->sheetWindow();
    }

    /// The folder's PDF shown in the detail pane, its page drawn.
    ui::detail::DocumentView* showPdf() {
        addDocumentFolder();
        auto& folderList = views->paneModels()->folderList;
        // The list's item of the PDF once it is processed, selected as the user would.
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            for (const PimItem& item : folderList.items())
                if (item.fileName() == "rechnung.pdf" && item.totalPageCount() > 0 &&
                    item.processingState() == PimItemProcessingStates::complete) {
                    folderList.setSelectedItem(item);
                    return true;
                }
            return false;
        }));
        // The detail pane makes its document view once it has a page to show.
        ui::detail::DocumentView* view = nullptr;
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            view = views->mainWindow()->findChild<ui::detail::DocumentView*>();
            return view && view->scrollView()->isVisible() && view->canvasView()->width() > 0;
        }));
        return view;
    }

    /// A request whose whole answer (status, headers, body) is returned.
    testsupport::RawHttpResponse exchange(const std::string& method, const std::string& target) {
        const std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                 token + "\r\n\r\n";
        auto answer = std::async(std::launch::async, [port = server->actualPort(), text] {
            return testsupport::rawHttpExchange(port, text);
        });
        EXPECT_TRUE(app::window::windowtest::pumpUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }
};

} // namespace trovix::app::remote::testing
