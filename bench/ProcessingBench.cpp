// Throughput of the PDF and image processors on scanned pages, next to the
// tesseract program run over the same page images with the same languages,
// one thread each, in the same run. Our overhead over the bare recogniser is
// rendering, folding, boxes and thumbnails; the goal is under 10 %.
//
//   build/bench/ProcessingBench                       1 page (the CTest smoke run)
//   TROVIX_BENCH_PAGES=4 TROVIX_BENCH_ROUNDS=3 build/bench/ProcessingBench
//                                                     the figures for the record
//
// The comparison after the Google Benchmark runs prints pages per second and
// CPU seconds per page (all our threads: rendering ahead, thumbnails; for the
// program, its own CPU time) with our overhead over the program.
//
// The pages are letter-sized scans (200 dpi pictures of 26 lines of 12 pt
// text). Each processor sees them as the pipeline does: the PDF processor
// renders the scan at 4× (2448 × 3168) and recognises that; the image
// processor and the tesseract program read PNGs of that same rendering.
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/PimItemsProcessingPdf.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <time.h>

namespace {

using namespace trovix;
using namespace trovix::processing;

struct Corpus {
    testsupport::TempHome home;
    std::filesystem::path root;
    std::filesystem::path pdf;
    std::vector<std::filesystem::path> pngs;
    int pages = 1;
};

const char* const pageLines[] = {
    "Rechnung Nr. 2024-0815 vom 12. März 2024",
    "Sehr geehrte Damen und Herren, für die Lieferung",
    "der folgenden Waren erlauben wir uns zu berechnen:",
    "Position 1  Bürostuhl ergonomisch   249,00 EUR",
    "Position 2  Schreibtischlampe LED    39,90 EUR",
    "Position 3  Aktenordner breit (10)   24,50 EUR",
    "Zwischensumme                        313,40 EUR",
    "Umsatzsteuer 19 %                     59,55 EUR",
    "Gesamtbetrag                         372,95 EUR",
    "Zahlbar innerhalb von 14 Tagen ohne Abzug.",
    "Bankverbindung: Sparkasse Musterstadt",
    "IBAN DE12 3456 7890 1234 5678 90",
    "Invoice summary for our international customers:",
    "Payment is due within fourteen days of receipt.",
    "Please quote the invoice number with your payment.",
    "Thank you for your order and your trust in us.",
    "Lieferadresse: Hauptstraße 17, 20095 Hamburg",
    "Ansprechpartner: Frau Müller, Telefon 040 123456",
    "Geschäftsführer: Dr. Jörg Schäfer",
    "Amtsgericht Hamburg HRB 98765",
    "Steuernummer 27/123/45678",
    "Seite 1 von 1",
    "Es gelten unsere Allgemeinen Geschäftsbedingungen.",
    "Rücksendungen bitte nur nach Absprache.",
    "Vielen Dank für Ihren Einkauf!",
    "Mit freundlichen Grüßen, Ihr Versandteam",
};

Corpus& corpus() {
    static Corpus* instance = [] {
        auto* c = new Corpus();
        if (const char* pages = std::getenv("TROVIX_BENCH_PAGES")) c->pages = std::max(1, std::atoi(pages));
        c->root = c->home.scratch() / "Scans";
        std::filesystem::create_directories(c->root);
        std::string page;
        for (const char* line : pageLines) page += std::string(line) + "\n";
        c->pdf = c->root / "scans.pdf";
        testsupport::writeScannedPdf(c->pdf, std::vector<std::string>(static_cast<std::size_t>(c->pages), page),
                                     {612, 792, 12}, 200);
        const auto document = PdfDocument::open(c->pdf);
        for (int i = 0; i < c->pages; ++i) {
            const auto bitmap = PdfProcessing::renderPage(*document, i, false);
            const auto png = PdfProcessing::pngData(*bitmap);
            c->pngs.push_back(c->root / ("page-" + std::to_string(i) + ".png"));
            std::ofstream(c->pngs.back(), std::ios::binary) << *png;
        }
        return c;
    }();
    return *instance;
}

PimItem item(const std::filesystem::path& file) {
    const WallTime when(std::chrono::seconds(1'700'000'000));
    return PimItem(stableUuid(file.string()), file.string(), file.filename().string(), combinedHash(file, when), 0, -1,
                   when, when, when, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::readyForProcessing, corpus().root, std::nullopt, std::nullopt);
}

// The tesseract program over all page images in one run (a list file), so its
// model loading counts once, as ours does. One thread, like our workers.
bool runTesseractProgram(const Corpus& c) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    const auto list = c.root / "pages.txt";
    {
        std::ofstream out(list);
        for (const auto& png : c.pngs) out << png.string() << "\n";
    }
    return testsupport::runSubprocess({"tesseract", list.string(), "stdout", "-l", "deu+eng"}).exitCode == 0;
}

void pdfProcessor(benchmark::State& state) {
    auto& c = corpus();
    PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
    for (auto _ : state) {
        auto outcome = processor.process(item(c.pdf));
        PdfProcessing::waitForPageImageWrites();
        if (!outcome.result || outcome.result->transcript.find("rechnung") == std::string::npos)
            state.SkipWithError("scanned pages were not recognised");
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(pdfProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void imageProcessor(benchmark::State& state) {
    auto& c = corpus();
    PimItemsProcessingImage processor;
    for (auto _ : state) {
        for (const auto& png : c.pngs) benchmark::DoNotOptimize(processor.process(item(png), {}));
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(imageProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void tesseractProgram(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state)
        if (!runTesseractProgram(c)) state.SkipWithError("the tesseract program failed");
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(tesseractProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// One measurement: wall seconds and CPU seconds (all our threads, or the
// child's) per page.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work> Cost measure(Work work, bool child, int pages) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = child ? childCpuSeconds() : processCpuSeconds();
    work();
    const double cpu = (child ? childCpuSeconds() : processCpuSeconds()) - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return {wall / pages, cpu / pages};
}

void keepCheapest(Cost& best, const Cost& cost) {
    if (best.wall == 0 || cost.wall < best.wall) best.wall = cost.wall;
    if (best.cpu == 0 || cost.cpu < best.cpu) best.cpu = cost.cpu;
}

// Rounds that run the three contenders one after another, so that load from
// elsewhere on the machine hits them alike; the cheapest round of each counts.
void compare(int rounds) {
    auto& c = corpus();
    Cost cli, pdf, image;
    for (int round = 0; round < rounds; ++round) {
        keepCheapest(cli, measure([&] { runTesseractProgram(c); }, true, c.pages));
        keepCheapest(pdf, measure(
                              [&] {
                                  PimItemsProcessingPdf processor(
                                      PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
                                  processor.process(item(c.pdf));
                                  PdfProcessing::waitForPageImageWrites();
                              },
                              false, c.pages));
        keepCheapest(image, measure(
                                [&] {
                                    PimItemsProcessingImage processor;
                                    for (const auto& png : c.pngs) processor.process(item(png), {});
                                },
                                false, c.pages));
    }
    std::printf("\n%d scanned pages, 2448 x 3168 pixels each, languages deu+eng, one recogniser thread each,"
                " cheapest of %d rounds\n",
                c.pages, rounds);
    std::printf("                     pages/s (wall)   CPU s/page   overhead wall   overhead CPU\n");
    std::printf("  tesseract program  %8.3f         %8.3f\n", 1 / cli.wall, cli.cpu);
    for (const auto& [name, cost] : {std::pair{"PDF processor    ", pdf}, std::pair{"image processor  ", image}})
        std::printf("  %s  %8.3f         %8.3f       %+6.1f %%        %+6.1f %%\n", name, 1 / cost.wall, cost.cpu,
                    (cost.wall / cli.wall - 1) * 100, (cost.cpu / cli.cpu - 1) * 100);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* rounds = std::getenv("TROVIX_BENCH_ROUNDS");
    compare(rounds ? std::max(1, std::atoi(rounds)) : 1);
    return 0;
}
