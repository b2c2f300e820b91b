// Result list figures, offscreen, with ROWS hits (default 100,000):
//
//   resultToFirstPaint: a search's result handed to the search model on the
//       main thread until the list pane has painted its first rows (the
//       table reloads: every result differs from the one before);
//   scrollFrame: one page further down the list, painted (the scroll bar
//       moves by a viewport's height; at the end it starts from the top).
//
//   returnToFirstPage: Return in the search field (the field's own model) of
//       the window's models over an indexed folder of DOCS letter-sized
//       PDFs of three pages, until the detail pane shows the first hit's first
//       page (its picture is the model's imageObject). The page pictures of
//       the documents are dropped before each search: the page is drawn anew,
//       as for a document looked at a while ago. Each search finds another
//       document first (a word of its own);
//   nextHitPage: from there, the next row of the result list chosen, until
//       its page is shown (also drawn anew): the figure the first page should
//       match.
//
//   quickLookOfAnUnbrokenMail: the preview window opened on a mail whose
//       text is one run of 873,815 "ä" without a break (an HTML mail of that
//       shape), until its text is shown and painted. main_ms counts the main
//       thread's own time (its CPU time: the mail index is read on a thread
//       of its own meanwhile); the goal is under 100 ms.
//
// Each iteration is one result, frame, search, row or preview; the counters
// give the median and the 95th percentile in milliseconds. TROVIX_BENCH_PAGE_ROUNDS
// sets the number of searches and rows of the page figures (default 10; the
// CTest smoke run takes 3).
//
//   build/bench/ListBench                              the figures, 100,000 rows
//   TROVIX_BENCH_ROWS=1000 build/bench/ListBench       a shorter list
//   TROVIX_BENCH_DOCS=40 build/bench/ListBench --benchmark_filter=Page   the page figures, 40 documents
#include "Trovix/ui/list/ListColumnContainerView.hpp"

#include "BenchStats.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/ui/chrome/SearchFieldModel.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/list/GlobalFolderHost.hpp"
#include "Trovix/ui/list/QuickLookPanel.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace trovix;

using namespace trovix::style;
using Clock = std::chrono::steady_clock;

int rowCount() {
    const char* value = std::getenv("TROVIX_BENCH_ROWS");
    return value ? std::max(1, std::atoi(value)) : 100000;
}

/// `count` hits in one folder; `variant` changes their names so that two
/// lists never hash alike.
models::search::PimItemList hits(int count, int variant) {
    models::search::PimItemList items;
    items.reserve(static_cast<std::size_t>(count));
    const WallTime date = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string path = "/home/anna/Belege/Rechnung " + std::to_string(i) + "-" + std::to_string(variant) +
                                 (i % 3 == 0 ? ".pdf" : i % 3 == 1 ? ".txt" : ".png");
        items.emplace_back(stableUuid(path), path, path.substr(path.rfind('/') + 1), static_cast<std::uint32_t>(i), 0,
                           1, date, date, date, PimItemTypes::search, SearchResultTypes::normal,
                           i % 50 == 0 ? PimItemProcessingStates::readyForProcessing
                                       : PimItemProcessingStates::complete,
                           "/home/anna/Belege", std::nullopt, date);
    }
    return items;
}

/// The list pane in the search state over the application's models.
class Pane {
public:
    Pane() {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        style.applyStyle(ula::viewmodels::StyleTypes::light);
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        search = std::make_unique<models::search::ListSearchViewModel>(*registry, *gs, settings);
        search->setLimitSearchResultsType(5); // no limit
        host = std::make_unique<ui::list::GlobalFolderHost>(*gs, nullptr);
        folder = std::make_unique<models::search::ListViewModel>(*registry, *host, settings);
        gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
        pane = std::make_unique<ui::list::ListColumnContainerView>(
            ui::list::ListColumnContainerView::Models{*gs, *search, *folder, style, settings});
        pane->resize(480, 900);
        pane->show();
        QCoreApplication::processEvents();
    }
    ~Pane() {
        pane.reset();
        folder.reset();
        search.reset();
        gs.reset();
        platform::setMainExecutor(nullptr);
    }

    /// Hands a result to the search model and paints the pane; milliseconds.
    double showResult(models::search::PimItemList items) {
        const auto start = Clock::now();
        search->applyResults(std::move(items), search::ResultTotal::exact(rowCount()), std::nullopt);
        pane->repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    /// Scrolls one page down and paints; milliseconds.
    double scrollPage() {
        auto* bar = pane->listView().table().verticalScrollBar();
        const int next = bar->value() + pane->listView().table().viewport()->height();
        const auto start = Clock::now();
        bar->setValue(next > bar->maximum() ? 0 : next);
        pane->listView().table().viewport()->repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    ui::list::ListColumnContainerView& view() { return *pane; }

private:
    testsupport::TempHome home;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<models::search::ListSearchViewModel> search;
    std::unique_ptr<ui::list::GlobalFolderHost> host;
    std::unique_ptr<models::search::ListViewModel> folder;
    std::unique_ptr<ui::list::ListColumnContainerView> pane;
};

/// The median and the 95th percentile, and the size measured on (`what`: `count`).
void report(benchmark::State& state, const std::vector<double>& millis, const char* what, int count) {
    const auto stats = bench::statsOf(millis);
    state.counters["median_ms"] = stats.median;
    state.counters["p95_ms"] = stats.p95;
    state.counters[what] = count;
}

void resultToFirstPaint(benchmark::State& state) {
    Pane pane;
    std::vector<models::search::PimItemList> results{hits(rowCount(), 0), hits(rowCount(), 1)};
    std::vector<double> millis;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto items = results[static_cast<std::size_t>(round++ % 2)];
        state.ResumeTiming();
        millis.push_back(pane.showResult(std::move(items)));
    }
    if (pane.view().listView().table().resultModel().rowCount() != rowCount())
        state.SkipWithError("the table does not show the result");
    report(state, millis, "rows", rowCount());
}

void scrollFrame(benchmark::State& state) {
    Pane pane;
    pane.showResult(hits(rowCount(), 0));
    std::vector<double> millis;
    for (auto _ : state) millis.push_back(pane.scrollPage());
    report(state, millis, "rows", rowCount());
}

int documentCount() {
    const char* value = std::getenv("TROVIX_BENCH_DOCS");
    return value ? std::clamp(std::atoi(value), 2, 676) : 6;
}

/// The word only document `i` holds: "kennaa", "kennab", ...
std::string ownWord(int i) {
    return std::string("kenn") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
}

/// The window's models (global state, search list, the panes' models and
/// the search field's model) over one indexed folder of letters.
class SearchWindow {
public:
    SearchWindow() {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        const auto folder = home.scratch() / "Belege";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < documentCount(); ++i) {
            std::vector<std::string> pages;
            for (int page = 1; page <= 3; ++page)
                pages.push_back("Vertrag " + ownWord(i) + " Seite " + std::to_string(page));
            testsupport::writeTextPdf(folder / ("Brief " + std::to_string(i) + ".pdf"), pages,
                                      {.width = 612, .height = 792, .fontSize = 11});
        }
        SecurityBookmarks().saveBookmark(folder);
        registry->setFirstScan(indexing::directoryScannerFirstScan(*registry));
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        search = std::make_unique<models::search::ListSearchViewModel>(*registry, *gs, settings);
        gs->attachSearchList(*search);
        panes = std::make_unique<app::window::PaneModels>(*gs, *registry, *search, settings);
        field = std::make_unique<ui::SearchFieldModel>(*gs, settings);
        SearchParameters probe = gs->currentSearchParameters();
        probe.searchText = "vertrag";
        probe.rootFolderUrlStrings = {folder.string()};
        const auto indexed = [&] {
            return gs->asyncInitCompleted() && search::searchFolders(*registry, probe, 1, 1000, {}).items.size() ==
                                                   static_cast<std::size_t>(documentCount());
        };
        if (!pumpUntil(indexed)) throw std::runtime_error("the folder was not indexed");
    }
    ~SearchWindow() {
        field.reset();
        panes.reset();
        search.reset();
        gs.reset();
        platform::setMainExecutor(nullptr);
    }

    /// Types `text` and presses Return; milliseconds until the first hit's page shows.
    double returnToFirstPage(const std::string& text) {
        dropPictures();
        const auto start = Clock::now();
        field->beginEditing();
        field->textEdited(QString::fromStdString(text));
        field->submit(QString::fromStdString(text));
        const auto resultIn = [&] {
            const auto& ran = search->searchParametersOld();
            return ran && ran->searchText == text && !search->isSearchRunning() && !search->items().empty();
        };
        if (!pumpUntil(resultIn)) throw std::runtime_error("no result");
        // The result table, given the focus, selects its first row when the
        // list has no selection of the new result.
        const PimItem first = search->items().front();
        if (search->selectedItem() != first) search->setSelectedItem(first);
        if (!pumpUntil([&] { return shows(first); })) throw std::runtime_error("the first hit's page did not show");
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    /// Chooses the next row; milliseconds until its page shows.
    double nextHitPage() {
        const auto& items = search->items();
        const auto selected = search->selectedItem();
        auto at = selected ? std::find(items.begin(), items.end(), *selected) : items.end();
        const PimItem next = at != items.end() && at + 1 != items.end() ? *(at + 1) : items.front();
        dropPictures();
        const auto start = Clock::now();
        search->setSelectedItem(next); // as the result table does on a click
        if (!pumpUntil([&] { return shows(next); })) throw std::runtime_error("the next hit's page did not show");
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

private:
    static bool pumpUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    /// Whether the detail pane shows a picture of `item`.
    bool shows(const PimItem& item) const {
        const auto& details = panes->details;
        return details.item() && details.item()->urlString() == item.urlString() && !details.viewIsBusy() &&
               details.imageObject();
    }
    /// Lets the pages drawn ahead finish, then forgets every picture.
    void dropPictures() {
        QCoreApplication::processEvents();
        panes->details.detailsImageLoaderAsync().waitUntilIdle();
        QCoreApplication::processEvents();
        panes->imageCache.detailCache.removeAllObjects();
    }

    testsupport::TempHome home;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<models::search::ListSearchViewModel> search;
    std::unique_ptr<app::window::PaneModels> panes;
    std::unique_ptr<ui::SearchFieldModel> field;
};

void returnToFirstPage(benchmark::State& state) {
    SearchWindow window;
    std::vector<double> millis;
    int round = 0;
    for (auto _ : state) {
        // Each search has another document as its first hit.
        const double ms = window.returnToFirstPage(ownWord(round++ % documentCount()));
        state.SetIterationTime(ms / 1000);
        millis.push_back(ms);
    }
    report(state, millis, "documents", documentCount());
}

void nextHitPage(benchmark::State& state) {
    SearchWindow window;
    window.returnToFirstPage("vertrag");
    std::vector<double> millis;
    for (auto _ : state) {
        const double ms = window.nextHitPage();
        state.SetIterationTime(ms / 1000);
        millis.push_back(ms);
    }
    report(state, millis, "documents", documentCount());
}

double mainThreadMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

void quickLookOfAnUnbrokenMail(benchmark::State& state) {
    testsupport::TempHome home;
    testsupport::qtApplication<QApplication>();
    ula::viewmodels::installQtMainExecutor();
    const std::string id = "<unbroken@example.org>";
    std::string unbroken;
    for (int i = 0; i < 873815; ++i) unbroken += "\xC3\xA4";
    mail::MailFtsSqlite().upsertBatch({{id, "Newsletter", "News <news@example.org>", {}, {}, {}, unbroken}});
    const PimItem mailRow(stableUuid(id), id, "Newsletter", 0, 0, 1, {}, {}, {}, PimItemTypes::emailMessage,
                          SearchResultTypes::normal, PimItemProcessingStates::complete, {}, std::nullopt,
                          std::nullopt);
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    models::detail::DetailsImageLoaderAsync loader(cache, renderer);
    ui::list::QuickLookPanel panel(loader);
    std::vector<double> millis;
    for (auto _ : state) {
        if (panel.isVisible()) panel.toggle(std::nullopt);
        bool shown = false;
        const auto connection = QObject::connect(&panel, &ui::list::QuickLookPanel::textShown, [&] { shown = true; });
        const double start = mainThreadMillis();
        panel.toggle(mailRow);
        while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        panel.repaint();
        const double spent = mainThreadMillis() - start;
        QObject::disconnect(connection);
        state.SetIterationTime(spent / 1000);
        millis.push_back(spent);
    }
    if (panel.shownText().size() < 100000) state.SkipWithError("the preview does not show the mail's text");
    const auto stats = bench::statsOf(millis);
    state.counters["main_ms"] = stats.median;
    state.counters["main_p95_ms"] = stats.p95;
    platform::setMainExecutor(nullptr);
}

BENCHMARK(resultToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(scrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
/// Searches or rows of a page figure: 10 unless TROVIX_BENCH_PAGE_ROUNDS says otherwise.
void pageRounds(benchmark::internal::Benchmark* run) {
    run->Iterations(bench::positiveEnv("TROVIX_BENCH_PAGE_ROUNDS", 10));
}

BENCHMARK(returnToFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(pageRounds);
BENCHMARK(nextHitPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(pageRounds);
BENCHMARK(quickLookOfAnUnbrokenMail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);


} // namespace

BENCHMARK_MAIN();
