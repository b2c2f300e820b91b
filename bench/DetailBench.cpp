// Detail pane figures: how long a page change takes until the new page is on
// screen (the model's imageObject is that page's picture), on a document of
// PAGES letter-sized pages (default 200) drawn by the PDF worker.
//
//   turn:  the next page, after the reader stayed on the current one long
//          enough for the pages drawn ahead to be ready (the usual paging);
//   jump:  a page far away with an empty picture cache (a cold draw).
//
// strip: the page strip scrolled through the whole document, each page's
// thumbnail asked for and waited for: held_max_MiB is the most the model
// holds at once, all_MiB what every page's thumbnail takes together.
//
// Each iteration is one page change; the counters give the median and the
// 95th percentile in milliseconds. A turn waits for the page drawn ahead
// before it, so the run takes about one draw per turn.
//
// pulsingHitIdle/W/H: the detail pane, W × H points in an active window
// (offscreen), showing a scanned letter-sized page with one pulsing hit, and
// nothing touched for IDLE_SECONDS (default 10): cpu_percent is the
// process's processor time over that time in per cent of one core,
// painted_px_s the canvas area repainted per second in points.
//
//   build/bench/DetailBench                                   10 turns, 2 jumps (the CTest smoke run: 1 s idle)
//   TROVIX_BENCH_TURNS=200 TROVIX_BENCH_JUMPS=10 build/bench/DetailBench   the figures for the record
//   TROVIX_BENCH_PAGES=20 ...                                 a smaller document
//   TROVIX_BENCH_IDLE_SECONDS=30 build/bench/DetailBench --benchmark_filter=pulsing
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/detail/tests/DetailPaneWorld.hpp"

#include "BenchStats.hpp"
#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"

#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace trovix;
using namespace trovix::ui::detail;
using namespace trovix::models::detail;
using Clock = std::chrono::steady_clock;

void onMain(const std::function<void()>& work) {
    platform::mainExecutor().post(work);
    platform::drainMainExecutor();
}

int envInt(const char* name, int fallback, int least) {
    const char* value = std::getenv(name);
    return value ? std::max(least, std::atoi(value)) : fallback;
}

int pageCount() {
    return envInt("TROVIX_BENCH_PAGES", 200, 2);
}

// One detail model showing a letter-sized PDF of pageCount() pages.
class Pane {
public:
    Pane() {
        const auto root = home.scratch() / "Belege";
        const auto pdf = root / "handbuch.pdf";
        std::filesystem::create_directories(root);
        std::vector<std::string> texts;
        for (int page = 0; page < pages; ++page) texts.push_back("Seite " + std::to_string(page + 1));
        testsupport::writeTextPdf(pdf, texts, {.width = 612, .height = 792, .fontSize = 24});
        const WallTime when{};
        item.emplace(stableUuid(pdf.string()), pdf.string(), pdf.filename().string(), 7, 0, pages, when, when, when,
                     PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                     std::nullopt, std::nullopt);
        onMain([&] {
            model = std::make_unique<DetailsViewModel>(*registry, platform::SettingsStore::standard(), cache,
                                                       renderer);
            QObject::connect(model.get(), &DetailsViewModel::imageObjectChanged, [this] {
                std::lock_guard lock(mutex);
                shownPage = model->imageObject() ? model->pageIndex() : -1;
                changed.notify_all();
            });
            model->setItemOld(item);
            model->setItem(item);
            model->loadDetails(item, 0, std::nullopt);
        });
        waitShown(0);
    }
    ~Pane() {
        model->waitForBackgroundWork();
        onMain([&] { model.reset(); });
    }

    /// Milliseconds from setting the page until its picture is shown.
    double showPage(qint64 page) {
        const auto start = Clock::now();
        onMain([&] { model->setPageIndex(page); });
        waitShown(page);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    /// Waits for the pages drawn ahead (asked for in the main-queue turn
    /// that showed the page).
    void waitForBackgroundWork() {
        platform::drainMainExecutor();
        model->waitForBackgroundWork();
    }
    qint64 page() {
        qint64 shown = 0;
        onMain([&] { shown = model->pageIndex(); });
        return shown;
    }
    /// The thumbnail of `page`, asked for and waited for when it is not held.
    std::shared_ptr<const processing::Bitmap> thumbnail(qint64 page) {
        std::shared_ptr<const processing::Bitmap> image;
        onMain([&] { image = model->thumbnail(page); });
        if (image) return image;
        waitForBackgroundWork();
        onMain([&] { image = model->thumbnail(page); });
        return image;
    }
    std::size_t heldThumbnailBytes() {
        std::size_t bytes = 0;
        onMain([&] { bytes = model->heldThumbnailBytes(); });
        return bytes;
    }

    const int pages = pageCount();
    processing::ImageCache cache;

private:
    /// Bounded, so that a page that never shows fails the run with a message
    /// instead of hanging it.
    void waitShown(qint64 page) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::minutes(1), [&] { return shownPage == page; }))
            throw std::runtime_error("page " + std::to_string(page) +
                                     " was not shown within a minute (shown: " + std::to_string(shownPage) + ")");
    }

    testsupport::TempHome home;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    processing::PdfPagePreview renderer;
    std::optional<PimItem> item;
    std::unique_ptr<DetailsViewModel> model;
    std::mutex mutex;
    std::condition_variable changed;
    qint64 shownPage = -1; // guarded by mutex
};

void report(benchmark::State& state, const std::vector<double>& millis) {
    if (millis.empty()) return;
    const auto stats = bench::statsOf(millis);
    state.counters["median_ms"] = stats.median;
    state.counters["p95_ms"] = stats.p95;
}

void pageTurn(benchmark::State& state) {
    Pane pane;
    std::vector<double> millis;
    for (auto _ : state) {
        pane.waitForBackgroundWork(); // the reader looks at the page meanwhile
        const qint64 next = (pane.page() + 1) % pane.pages;
        const double ms = pane.showPage(next);
        state.SetIterationTime(ms / 1000);
        millis.push_back(ms);
    }
    report(state, millis);
}
BENCHMARK(pageTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(envInt("TROVIX_BENCH_TURNS", 10, 1));

void coldJump(benchmark::State& state) {
    Pane pane;
    std::vector<double> millis;
    for (auto _ : state) {
        pane.waitForBackgroundWork();
        pane.cache.detailCache.removeAllObjects();
        const qint64 far = (pane.page() + pane.pages / 2 + 1) % pane.pages;
        const double ms = pane.showPage(far);
        state.SetIterationTime(ms / 1000);
        millis.push_back(ms);
    }
    report(state, millis);
}
BENCHMARK(coldJump)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(envInt("TROVIX_BENCH_JUMPS", 2, 1));

void stripScroll(benchmark::State& state) {
    Pane pane;
    constexpr double mib = 1024.0 * 1024.0;
    for (auto _ : state) {
        pane.waitForBackgroundWork();
        std::size_t all = 0;
        std::size_t most = 0;
        for (qint64 page = 0; page < pane.pages; ++page) {
            const auto image = pane.thumbnail(page);
            if (!image) throw std::runtime_error("no thumbnail of page " + std::to_string(page));
            all += processing::ImageMemoryCache::memoryCost(*image);
            most = std::max(most, pane.heldThumbnailBytes());
        }
        state.counters["held_max_MiB"] = most / mib;
        state.counters["all_MiB"] = all / mib;
    }
}
BENCHMARK(stripScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Sums the area of the canvas' paint events.
struct PaintedArea : QObject {
    double points = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) points += double(r.width()) * r.height();
        return false;
    }
};

// Runs last: its Qt main executor stays installed for the rest of the process.
void pulsingHitIdle(benchmark::State& state) {
    const double seconds = envInt("TROVIX_BENCH_IDLE_SECONDS", 10, 1);
    detailpane::DetailPaneWorld world;
    world.panel->resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto scan = world.addPdf("brief.pdf", {"Rechnung 4711\nBetrag 99 Euro"}, {{0, "Rechnung 4711"}}, true,
                                   {.width = 612, .height = 792, .fontSize = 24});
    if (!world.showDocument(scan, "rechnung")) throw std::runtime_error("the page with its hit was not shown");
    world.panel->activateWindow();
    world.gs->setAnimateOcrRects(true);
    auto* canvas = world.panel->documentView()->canvasView();
    if (!world.waitFor([&] { return canvas->isPulseRunning(); })) throw std::runtime_error("the hit does not pulse");
    PaintedArea painted;
    for (auto _ : state) {
        painted.points = 0;
        canvas->installEventFilter(&painted);
        const double before = processSeconds();
        QTest::qWait(static_cast<int>(seconds * 1000));
        const double used = processSeconds() - before;
        canvas->removeEventFilter(&painted);
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100 * used / seconds;
        state.counters["painted_px_s"] = painted.points / seconds;
    }
}
BENCHMARK(pulsingHitIdle)->Args({600, 800})->Args({1900, 2100})->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
