// Throughput of the PDF and image processors on scanned pages, next to the
// tesseract program run over the same page images with the same languages,
// one thread each, in the same run. Our overhead over the bare recogniser is
// rendering, folding, boxes and thumbnails; the goal is under 10 %.
//
//   build/bench/ProcessingBench                       1 page (the CTest smoke run)
//   TROVIX_BENCH_PAGES=4 build/bench/ProcessingBench --benchmark_repetitions=3
//                                                     the figures for the record
//
// The pages are letter-sized scans (200 dpi pictures of 26 lines of 12 pt
// text). Each processor sees them as the pipeline does: the PDF processor
// renders the scan at 4× (2448 × 3168) and recognises that; the image
// processor and the tesseract program read PNGs of that same rendering.
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/PimItemsProcessingPdf.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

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
            const auto png = internal::encodePng(*bitmap, 1);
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

// Fastest seconds per page of each contender over all its runs: the minimum
// is the figure least disturbed by other load on the machine.
double pdfSeconds = 0, imageSeconds = 0, cliSeconds = 0;

void keepFastest(double& best, std::chrono::steady_clock::time_point started, int pages) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / pages;
    if (best == 0 || seconds < best) best = seconds;
}

void pdfProcessor(benchmark::State& state) {
    auto& c = corpus();
    PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto outcome = processor.process(item(c.pdf));
        PdfProcessing::waitForPageImageWrites();
        keepFastest(pdfSeconds, started, c.pages);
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
        const auto started = std::chrono::steady_clock::now();
        for (const auto& png : c.pngs) benchmark::DoNotOptimize(processor.process(item(png), {}));
        keepFastest(imageSeconds, started, c.pages);
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(imageProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void tesseractProgram(benchmark::State& state) {
    auto& c = corpus();
    // One thread, like our workers: OpenMP inside tesseract is capped the same way.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (const auto& png : c.pngs) {
            const auto result = testsupport::runSubprocess({"tesseract", png.string(), "stdout", "-l", "deu+eng"});
            if (result.exitCode != 0) state.SkipWithError("the tesseract program failed");
        }
        keepFastest(cliSeconds, started, c.pages);
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(tesseractProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pdfSeconds > 0 && imageSeconds > 0 && cliSeconds > 0) {
        std::printf("\n%d scanned pages, 2448 x 3168 pixels each, languages deu+eng, one thread each\n",
                    corpus().pages);
        std::printf("  tesseract program  %6.3f pages/s\n", 1 / cliSeconds);
        std::printf("  PDF processor      %6.3f pages/s  (overhead %+.1f %%)\n", 1 / pdfSeconds,
                    (pdfSeconds / cliSeconds - 1) * 100);
        std::printf("  image processor    %6.3f pages/s  (overhead %+.1f %%)\n", 1 / imageSeconds,
                    (imageSeconds / cliSeconds - 1) * 100);
    }
    return 0;
}
