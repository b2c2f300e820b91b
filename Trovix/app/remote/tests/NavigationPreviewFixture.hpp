#pragma once
// The preview's widgets as the remote control's preview and show tests read
// them: the toolbar's page counter and zoom slider, the page view's canvas
// (480 points wide at zoom 1), the transcript pane and the detail pane.

#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/transcript/TranscriptPane.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>

#include <algorithm>

namespace trovix::app::remote::testing {

class NavigationPreviewFixture : public RemoteFixture {
protected:
    models::detail::DetailsViewModel& details() { return views->paneModels()->details; }

    ui::DetailToolbarContentView& detailToolbar() {
        auto* toolbar = views->mainWindow()->findChild<ui::DetailToolbarContentView*>();
        EXPECT_TRUE(toolbar);
        return *toolbar;
    }
    QString pageCounterText() { return detailToolbar().pageCounter()->text(); }
    int zoomSliderValue() { return detailToolbar().zoomGroup()->findChild<QSlider*>("zoomSlider")->value(); }

    ui::detail::DetailPanelView& detailPanel() {
        auto* panel = views->mainWindow()->findChild<ui::detail::DetailPanelView*>();
        EXPECT_TRUE(panel);
        return *panel;
    }
    ui::detail::DocumentView* documentView() { return detailPanel().documentView(); }
    ui::transcript::TranscriptPane& transcriptPane() {
        auto* pane = views->mainWindow()->findChild<ui::transcript::TranscriptPane*>();
        EXPECT_TRUE(pane);
        return *pane;
    }

    /// The item of the folder list or the search list named `fileName`.
    PimItem itemNamed(const std::vector<PimItem>& items, const std::string& fileName) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const PimItem& item) { return item.fileName() == fileName; });
        EXPECT_NE(found, items.end()) << fileName;
        return found == items.end() ? items.front() : *found;
    }

    /// True once the page view shows page `pageIndex` of `fileName` with its picture laid out.
    bool pageViewShows(const std::string& fileName, std::int64_t pageIndex) {
        const auto& item = details().item();
        auto* view = documentView();
        return item && item->fileName() == fileName && details().pageIndex() == pageIndex && details().imageObject() &&
               !details().viewIsBusy() && view && view->canvasView()->width() > 0;
    }

    /// Waits until the folder list shows the three documents of the folder
    /// registered, all processed, and no load of the list is under way.
    void waitForFolderShown() {
        auto& folderList = views->paneModels()->folderList;
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            const auto& items = folderList.items();
            return items.size() == 3 && !gs->isListViewBusy() &&
                   std::all_of(items.begin(), items.end(), [](const PimItem& item) {
                       return item.processingState() == PimItemProcessingStates::complete;
                   });
        }));
    }

    /// Selects rechnung.pdf (two pages) in the folder list, as a click would,
    /// and waits until the page view shows its first page.
    void showInvoiceFromFolderList() {
        waitForFolderShown();
        auto& folderList = views->paneModels()->folderList;
        EXPECT_TRUE(app::window::windowtest::pumpUntil([&] {
            if (!folderList.selectedItem() || folderList.selectedItem()->fileName() != "rechnung.pdf")
                folderList.setSelectedItem(itemNamed(folderList.items(), "rechnung.pdf"));
            return pageViewShows("rechnung.pdf", 0);
        }));
    }
};

} // namespace trovix::app::remote::testing
