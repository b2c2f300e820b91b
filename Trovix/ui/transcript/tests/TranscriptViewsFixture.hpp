/*
 * Prepares models and widgets for the transcript tests and brings asynchronous work to rest at
 * fixed points. The constructor builds the objects in order of dependency, and the destructor
 * drains their work before releasing them in reverse. In between, a test usually creates a
 * document with addPdf() and passes it to show(), which puts the query into the host, loads the
 * item and waits for the hits.
 */
#pragma once
// The transcript widgets over real parts: the real global state (no folders
// of its own), a registered folder whose PDFs carry recognised rows in the
// folder's OCR store, the real detail and transcript models, the application
// style, all on Qt's event loop with the manual clock. Widgets are shown
// offscreen; with TROVIX_SCREENSHOT_DIR set, screenshot() saves their
// pictures there (the look from TROVIX_SCREENSHOT_LOOK: light or dark).

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/transcript/GlobalStateHosts.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace transcripttest {

namespace fs = std::filesystem;

// Reports search mode at all times and hands out whatever query `current` holds. show() sets it
// before the item is loaded, and the hit list model gets the host by reference.
struct SearchModeHost : trovix::models::detail::DetailsHost {
    std::optional<trovix::SearchParameters> current;
    trovix::models::search::UserinterfaceStates userinterfaceState() const override {
        return trovix::models::search::UserinterfaceStates::search;
    }
    std::optional<trovix::SearchParameters> searchParameters() const override { return current; }
};

inline ula::viewmodels::StyleTypes screenshotLook() {
    const char* look = std::getenv("TROVIX_SCREENSHOT_LOOK");
    // Only the exact value "dark" selects the dark look; an unset variable or another spelling
    // such as "Dark" gives light.
    return look && std::string(look) == "dark" ? ula::viewmodels::StyleTypes::dark : ula::viewmodels::StyleTypes::light;
}

class TranscriptViewsFixture : public ::testing::Test {
protected:
    TranscriptViewsFixture() {
        style.applyStyle(screenshotLook());
        // A fixed Qt style keeps sizes and drawing independent of the desktop the tests run on.
        // The palette below is taken from `style`, so the look has to be applied before it.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(ula::views::paletteFor(style));
        // The folder is registered before the global state is created, which receives the registry
        // and initialises from it.
        folders.add(root);
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = &folders.coreManagerData(), .bookmarks = {}, .watchFolders = false});
        // Initialisation finishes on the event loop, so it has to be pumped here. ASSERT macros
        // can't be used in a constructor, hence EXPECT.
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        hosts = std::make_unique<trovix::ui::transcript::GlobalStateHosts>(*gs);
        details = std::make_unique<trovix::models::detail::DetailsViewModel>(folders.coreManagerData(), settings, cache,
                                                                         renderer);
        results = std::make_unique<trovix::models::detail::TranscriptSearchResultsViewModel>(*details, host,
                                                                                        folders.coreManagerData());
    }
    ~TranscriptViewsFixture() override {
        // Running searches and background work are finished and their queued callbacks delivered
        // while the models still exist. The resets then go from the dependent objects to those
        // they refer to.
        results->waitForSearches();
        details->waitForBackgroundWork();
        testsupport::pumpMainQueue();
        results.reset();
        details.reset();
        hosts.reset();
        gs.reset();
    }

    /// Pumps the event loop until `done` (generous deadline for loaded machines).
    static bool pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            // Measured in real time and not by the manual clock, which moves only when a test
            // advances it; a condition that never comes true ends in false after 60 seconds.
            if (timer.elapsed() > 60'000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    /// A PDF in the folder with `pages` pages and the recognised rows `rows`.
    trovix::PimItem addPdf(const std::string& name, int pages,
                           const std::vector<std::pair<std::int64_t, std::string>>& rows) {
        const fs::path file = root / name;
        const auto item = folders.addRecognizedDocument(root, file, rows);
        std::vector<std::string> texts;
        for (int page = 1; page <= pages; ++page) texts.push_back("Seite " + std::to_string(page));
        // The PDF's own text reads "Seite 1", "Seite 2" and so on, unlike the recognised rows, so
        // hits for the rows' words come from the folder's store.
        testsupport::writeTextPdf(file, texts);
        // Set after the last write, which would otherwise leave the current time on the file.
        ula::setFileModificationDate(file, searchtest::day(0));
        // Returns the item as the manager holds it now; value() throws if the manager doesn't know
        // it.
        return folders.coreManagerData().currentItem(item).value();
    }

    /// Shows `page` of `item` for the query `text` and waits for its hit list.
    void show(const trovix::PimItem& item, std::int64_t page, const std::string& text) {
        host.current = searchtest::query({root}, text);
        details->setItemOld(item);
        details->setItem(item);
        details->loadDetails(item, 0, host.current);
        details->setPageIndex(page);
        // Delivering one result can start further work, so a single wait may end too early. Three
        // rounds of waiting and pumping let such follow-up steps finish as well.
        for (int round = 0; round < 3; ++round) {
            details->waitForBackgroundWork();
            results->waitForSearches();
            testsupport::pumpMainQueue();
        }
    }

    void screenshot(QWidget& widget, const std::string& name) {
        const char* directory = std::getenv("TROVIX_SCREENSHOT_DIR");
        // Ordinary runs set no directory, and the call then does nothing.
        if (!directory) return;
        testsupport::pumpMainQueue();
        const std::string look = screenshotLook() == ula::viewmodels::StyleTypes::dark ? "dark" : "light";
        // The name "info-panel" in the light look becomes info-panel-light.png, so pictures of
        // both looks can share a directory.
        widget.grab().save(QString::fromStdString(std::string(directory) + "/" + name + "-" + look + ".png"));
    }

    // Members are initialised in this order: the temporary home comes first because `style` and
    // `root` take their paths from it, and it is destroyed last.
    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    trovix::style::PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    searchtest::IndexedFolders folders;
    const fs::path root = home.scratch() / "Belege";
    SearchModeHost host;
    trovix::processing::ImageCache cache;
    trovix::processing::PdfPagePreview renderer;
    // Held by pointer because they can be created only in the constructor body, once the folder is
    // registered, and have to be released in a set order.
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    std::unique_ptr<trovix::ui::transcript::GlobalStateHosts> hosts;
    std::unique_ptr<trovix::models::detail::DetailsViewModel> details;
    std::unique_ptr<trovix::models::detail::TranscriptSearchResultsViewModel> results;
};

} // namespace transcripttest
