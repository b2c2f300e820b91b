// Result list figures, offscreen, with ROWS hits (default 100,000):
//
//   resultToFirstPaint: a search's result handed to the search model on the
//       main thread until the list pane has painted its first rows (the
//       table reloads: every result differs from the one before);
//   scrollFrame: one page further down the list, painted (the scroll bar
//       moves by a viewport's height; at the end it starts from the top).
//
// Each iteration is one result or one frame; the counters give the median and
// the 95th percentile in milliseconds.
//
//   build/bench/ListBench                              the figures, 100,000 rows
//   TROVIX_BENCH_ROWS=1000 build/bench/ListBench       a shorter list
#include "Trovix/ui/list/ListColumnContainerView.hpp"

#include "BenchStats.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/search/models/ListSearchViewModel.hpp"
#include "Trovix/search/models/ListViewModel.hpp"
#include "Trovix/shell/GlobalStateViewModel.hpp"
#include "Trovix/ui/list/GlobalFolderHost.hpp"
#include "TrovixGlobal/style/PimStyle.hpp"
#include "UlaViews/model/QtMainExecutor.hpp"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using namespace trovix;
using Clock = std::chrono::steady_clock;

int rowCount() {
    const char* value = std::getenv("TROVIX_BENCH_ROWS");
    return value ? std::max(1, std::atoi(value)) : 100000;
}

/// `count` hits in one folder; `variant` changes their names so that two
/// lists never hash alike.
search::PimItemList hits(int count, int variant) {
    search::PimItemList items;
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
        ula::installQtMainExecutor();
        style.applyStyle(ula::StyleTypes::light);
        gs = std::make_unique<shell::GlobalStateViewModel>(
            shell::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        search = std::make_unique<search::ListSearchViewModel>(*registry, *gs, settings);
        search->setLimitSearchResultsType(5); // no limit
        host = std::make_unique<ui::list::GlobalFolderHost>(*gs, nullptr);
        folder = std::make_unique<search::ListViewModel>(*registry, *host, settings);
        gs->setUserinterfaceState(search::UserinterfaceStates::search);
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
    double showResult(search::PimItemList items) {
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
    std::unique_ptr<shell::GlobalStateViewModel> gs;
    std::unique_ptr<search::ListSearchViewModel> search;
    std::unique_ptr<ui::list::GlobalFolderHost> host;
    std::unique_ptr<search::ListViewModel> folder;
    std::unique_ptr<ui::list::ListColumnContainerView> pane;
};

void report(benchmark::State& state, const std::vector<double>& millis) {
    const auto stats = bench::statsOf(millis);
    state.counters["median_ms"] = stats.median;
    state.counters["p95_ms"] = stats.p95;
    state.counters["rows"] = rowCount();
}

void resultToFirstPaint(benchmark::State& state) {
    Pane pane;
    std::vector<search::PimItemList> results{hits(rowCount(), 0), hits(rowCount(), 1)};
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
    report(state, millis);
}

void scrollFrame(benchmark::State& state) {
    Pane pane;
    pane.showResult(hits(rowCount(), 0));
    std::vector<double> millis;
    for (auto _ : state) millis.push_back(pane.scrollPage());
    report(state, millis);
}

BENCHMARK(resultToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(scrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
