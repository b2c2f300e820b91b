#pragma once
// The detail pane over a real searchable folder, as the application builds
// it: the global state, the detail and transcript models and the pane widget,
// offscreen on the Qt main executor with a manual clock. Documents are real
// PDFs from the fixture builders whose recognised rows are stored in the
// folder's OCR store as processing stores them; pages are drawn by the real
// PDF worker. Shared by the pane's tests and the screenshot program.

#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/models/detail/tests/RecognizedPdf.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/detail/GlobalStateDetailsHost.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace detailpane {

namespace fs = std::filesystem;
using trovix::PimItem;
using trovix::PimItemProcessingStates;
using trovix::SearchParameters;

class DetailPaneWorld {
public:
    explicit DetailPaneWorld(ula::viewmodels::StyleTypes look = ula::viewmodels::StyleTypes::light) : theme(look) {
        folders.add(root);
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = &registry(), .bookmarks = {}, .watchFolders = false});
        host = std::make_unique<trovix::ui::detail::GlobalStateDetailsHost>(*gs);
        details = std::make_unique<trovix::models::detail::DetailsViewModel>(registry(), settings(), cache, renderer);
        transcript = std::make_unique<trovix::models::detail::TranscriptSearchResultsViewModel>(*details, *host,
                                                                                            registry());
        panel = std::make_unique<trovix::ui::detail::DetailPanelView>(*gs, *details, *transcript, registry(),
                                                                      theme.style, settings());
        panel->resize(760, 900);
        panel->show();
    }

    ~DetailPaneWorld() {
        panel.reset();
        transcript.reset();
        details.reset();
        gs.reset();
    }

    static platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }
    trovix::indexing::CoreManagerData& registry() { return folders.coreManagerData(); }

    /// A PDF at root/`name` (detailtest::addRecognizedPdf).
    PimItem addPdf(const std::string& name, const std::vector<std::string>& pages,
                   const std::vector<std::pair<std::int64_t, std::string>>& rows, bool scanned,
                   testsupport::PdfPageStyle style = {}) {
        return detailtest::addRecognizedPdf(folders, root, name, pages, rows, style, scanned);
    }

    /// A record of root/`name` in `state` that no folder stores.
    PimItem record(const std::string& name, PimItemProcessingStates state,
                   trovix::PimItemTypes type = trovix::PimItemTypes::file) const {
        const fs::path file = root / name;
        return PimItem(trovix::stableUuid(file.string()), file.string(), name, 7, 0, 1, searchtest::day(0),
                       searchtest::day(0), searchtest::day(0), type, trovix::SearchResultTypes::normal, state,
                       root.parent_path() / "unregistered", std::nullopt, std::nullopt);
    }

    SearchParameters parameters(const std::string& text) const { return searchtest::query({root}, text); }

    /// Selects `item` as the result list does and lets the debounce pass.
    void select(const std::optional<PimItem>& item, const std::optional<SearchParameters>& p) {
        if (p) gs->setSearchParameters(*p);
        details->detailsItemSelected(item, p);
        time.advance(trovix::models::detail::DetailsViewModel::selectionDebounceSeconds);
    }

    /// Runs the event loop until `done` holds (at most 60 s).
    bool waitFor(const std::function<bool()>& done) {
        return QTest::qWaitFor([&] { return done(); }, 60000);
    }

    /// Selects a processed document and waits until its page and hit
    /// rectangles are laid out on the canvas.
    bool showDocument(const PimItem& item, const std::string& query) {
        select(item, parameters(query));
        return waitFor([&] {
            auto* view = panel->documentView();
            return view && details->imageObject() && !details->viewIsBusy() &&
                   transcript->ocrRectsPage() &&
                   view->canvasView()->ocrShapeLayers().size() == transcript->ocrRects().size() &&
                   view->canvasView()->width() > 0;
        });
    }

    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme; // the fresh home of the test
    searchtest::IndexedFolders folders;
    fs::path root = theme.home.scratch() / "Belege";
    trovix::processing::ImageCache cache;
    trovix::processing::PdfPagePreview renderer;
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    std::unique_ptr<trovix::ui::detail::GlobalStateDetailsHost> host;
    std::unique_ptr<trovix::models::detail::DetailsViewModel> details;
    std::unique_ptr<trovix::models::detail::TranscriptSearchResultsViewModel> transcript;
    std::unique_ptr<trovix::ui::detail::DetailPanelView> panel;
};

} // namespace detailpane
