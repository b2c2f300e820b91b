// Document processing figures: recognition throughput of scanned PDF pages
// next to the tesseract program at the same thread count, the rate of PDFs
// with a text layer, and peak memory while scanned and converted PDFs are
// processed, alone and as several jobs at once; and the cost of opening a
// document named decomposed on disk by its stored, composed name.
//
//   build/bench/ProcessingBench          tiny sizes (the CTest smoke run)
//   TROVIX_BENCH_PAGES=4 TROVIX_BENCH_THREADS=7 TROVIX_BENCH_ROUNDS=3
//   TROVIX_BENCH_TEXT_PDFS=100 TROVIX_BENCH_MEMORY_PAGES=150 TROVIX_BENCH_MEMORY_JOBS=6
//   build/bench/ProcessingBench          the figures for the record
// TROVIX_BENCH_ONLY=scanned, text or memory runs one of the three sections.
//
// Throughput: THREADS documents of PAGES scanned pages each are processed at
// once by the PDF processor; the tesseract program gets the same page images
// (what our pipeline recognises) in THREADS processes at once, one list file
// each, with OMP_THREAD_LIMIT=1. The cheapest of ROUNDS interleaved rounds
// counts, so load from elsewhere on the machine hits both sides alike.
//
// Memory: the peak of the resident memory of this process plus its child
// processes, sampled every 5 ms, while MEMORY_JOBS documents of MEMORY_PAGES
// pages are processed at once (and while one is). Scanned: the dispatcher's
// PDF processor (thumbnails only). Converted: the road of documents that come
// back from the conversion service (page images stored as well), on
// spreadsheet-like pages with a text layer.
//
// The scanned pages are letter-sized 200 dpi pictures of lines of 12 pt text;
// the text-layer PDFs have two letter pages of the same lines as text.
#include "Trovix/processing/DocumentFile.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/PimItemsProcessingPdf.hpp"
#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <variant>

namespace {

using namespace trovix;
using namespace trovix::processing;

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

const char* const invoiceLines[] = {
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

std::string invoicePage() {
    std::string page;
    for (const char* line : invoiceLines) page += std::string(line) + "\n";
    return page;
}

std::string spreadsheetPage(int page) {
    std::string text = "Kostenstelle " + std::to_string(page) + "\n";
    for (int row = 0; row < 12; ++row)
        text += "Konto " + std::to_string(4000 + row) + "   " + std::to_string(100 * page + row) + ",00\n";
    return text;
}

constexpr double scanDpi = 200;

struct Corpus {
    testsupport::TempHome home;
    std::filesystem::path root;
    int pages = 1;
    int threads = 1;
    std::vector<std::filesystem::path> pdfs;                // one scanned PDF per thread
    std::vector<std::vector<std::filesystem::path>> pngs;   // its page images, per thread
};

// What the PDF processor recognises of a scanned page: the page rendered at
// its scan's resolution.
void writeRecognisedPages(const std::filesystem::path& pdf, const std::filesystem::path& folder,
                          std::vector<std::filesystem::path>& pngs) {
    const auto document = PdfDocument::open(pdf);
    for (int i = 0; i < document->pageCount(); ++i) {
        const auto bounds = *document->pageBounds(i);
        const double scale = internal::recognitionScale(bounds, {{1.0, scanDpi}}, false);
        const auto bitmap = document->renderPage(i, bounds.width * scale, bounds.height * scale);
        const auto png = internal::encodePng(*bitmap);
        pngs.push_back(folder / (pdf.stem().string() + "-page-" + std::to_string(i) + ".png"));
        std::ofstream(pngs.back(), std::ios::binary) << *png;
    }
}

Corpus& corpus() {
    static Corpus* instance = [] {
        auto* c = new Corpus();
        c->pages = envInt("TROVIX_BENCH_PAGES", 1);
        c->threads = envInt("TROVIX_BENCH_THREADS", 1);
        c->root = c->home.scratch() / "Scans";
        std::filesystem::create_directories(c->root);
        const auto first = c->root / "scans-0.pdf";
        testsupport::writeScannedPdf(first, std::vector<std::string>(static_cast<std::size_t>(c->pages), invoicePage()),
                                     {612, 792, 12}, scanDpi);
        for (int t = 0; t < c->threads; ++t) {
            const auto pdf = c->root / ("scans-" + std::to_string(t) + ".pdf");
            if (t > 0) std::filesystem::copy_file(first, pdf);
            c->pdfs.push_back(pdf);
            c->pngs.emplace_back();
            writeRecognisedPages(pdf, c->root, c->pngs.back());
        }
        return c;
    }();
    return *instance;
}

PimItem item(const std::filesystem::path& file, const std::filesystem::path& root) {
    const WallTime when(std::chrono::seconds(1'700'000'000));
    return PimItem(stableUuid(file.string()), file.string(), file.filename().string(), combinedHash(file, when), 0, -1,
                   when, when, when, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::readyForProcessing, root, std::nullopt, std::nullopt);
}

// The document's file opened as the dispatcher opens it, once, through its folder.
platform::UniqueFd opened(const PimItem& document) {
    auto opening = processing::openDocumentFile(document);
    auto* file = std::get_if<processing::DocumentFile>(&opening);
    return file ? std::move(file->file) : platform::UniqueFd();
}

// Runs `work(i)` for i in [0, n) on n threads at once and waits for all.
template <typename Work> void onThreads(int n, Work work) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&work, i] { work(i); });
    for (auto& thread : threads) thread.join();
}

bool processScanned(const std::filesystem::path& pdf) {
    PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
    const auto document = item(pdf, corpus().root);
    const auto outcome = processor.process(document, opened(document).get());
    return outcome.result && outcome.result->transcript.find("rechnung") != std::string::npos;
}

// The tesseract program over the page images of one document in one run (a
// list file), so its model loading counts once per document, as ours does.
bool runTesseractProgram(const std::vector<std::filesystem::path>& pngs, const std::filesystem::path& list) {
    {
        std::ofstream out(list);
        for (const auto& png : pngs) out << png.string() << "\n";
    }
    return testsupport::runSubprocess({"tesseract", list.string(), "stdout", "-l", "deu+eng"}).exitCode == 0;
}

void pdfProcessor(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state) {
        if (!processScanned(c.pdfs[0])) state.SkipWithError("scanned pages were not recognised");
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(pdfProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void imageProcessor(benchmark::State& state) {
    auto& c = corpus();
    PimItemsProcessingImage processor;
    for (auto _ : state) {
        for (const auto& png : c.pngs[0]) {
            const auto document = item(png, c.root);
            benchmark::DoNotOptimize(processor.process(document, opened(document).get(), {}));
        }
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(imageProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void tesseractProgram(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state)
        if (!runTesseractProgram(c.pngs[0], c.root / "pages-0.txt")) state.SkipWithError("tesseract failed");
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(c.pages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(tesseractProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening documents by their stored, composed paths in one folder of
// TROVIX_BENCH_NAMES files (200; 10000 for the record) whose names are
// written decomposed on disk, as copies from a file system that decomposes
// names keep them; then as many names that are not there. Per open.
void openDecomposedNames(benchmark::State& state) {
    static const int count = envInt("TROVIX_BENCH_NAMES", 200);
    static testsupport::TempHome home;
    static const std::filesystem::path folder = [] {
        const auto made = home.scratch() / "Notizen";
        std::filesystem::create_directories(made);
        for (int n = 0; n < count; ++n) std::ofstream(made / ("mu\xcc\x88ller-" + std::to_string(n) + ".txt")) << n;
        return made;
    }();
    const bool missing = state.range(0) == 1;
    for (auto _ : state)
        for (int n = 0; n < count; ++n) {
            const auto name = (missing ? "fehlt-m\xc3\xbcller-" : "m\xc3\xbcller-") + std::to_string(n) + ".txt";
            const auto opening = openDocumentFile(folder, folder.string(), (folder / name).string());
            if (std::holds_alternative<DocumentFile>(opening) == missing) state.SkipWithError("opened the wrong way");
        }
    state.SetLabel(missing ? "missing names" : "names written decomposed");
    state.counters["per open"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(openDecomposedNames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- measuring ------------------------------------------------------------------

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of this process and of its waited-for children.
double cpuSeconds() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

struct Cost {
    double wall = 0; ///< seconds per unit
    double cpu = 0;  ///< CPU seconds per unit
};

template <typename Work> Cost measure(Work work, int units) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    work();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return {wall / units, cpu / units};
}

void keepCheapest(Cost& best, const Cost& cost) {
    if (best.wall == 0 || cost.wall < best.wall) best.wall = cost.wall;
    if (best.cpu == 0 || cost.cpu < best.cpu) best.cpu = cost.cpu;
}

long pageBytes() {
    static const long bytes = ::sysconf(_SC_PAGESIZE);
    return bytes;
}

// Resident bytes of process `pid` ("self" for this one); 0 when it is gone.
long long residentBytes(const std::string& pid) {
    std::ifstream statm("/proc/" + pid + "/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * pageBytes();
}

// The child processes of this process (of all its threads).
std::vector<std::string> childPids() {
    std::vector<std::string> pids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) pids.push_back(pid);
    }
    return pids;
}

// Samples the resident memory of this process and its children every 5 ms
// from construction to peak().
class MemorySampler {
public:
    MemorySampler()
        : sampler([this] {
              while (!done) {
                  long long total = residentBytes("self");
                  for (const auto& pid : childPids()) total += residentBytes(pid);
                  long long seen = highest.load();
                  while (total > seen && !highest.compare_exchange_weak(seen, total)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~MemorySampler() { stop(); }
    /// Stops sampling; the highest total in MB.
    double peak() {
        stop();
        return static_cast<double>(highest.load()) / (1024.0 * 1024.0);
    }

private:
    void stop() {
        done = true;
        if (sampler.joinable()) sampler.join();
    }
    std::atomic<bool> done{false};
    std::atomic<long long> highest{0};
    std::thread sampler;
};

// --- the figures ----------------------------------------------------------------

void throughput(int rounds) {
    auto& c = corpus();
    const int units = c.pages * c.threads;
    Cost cli, pdf;
    for (int round = 0; round < rounds; ++round) {
        keepCheapest(cli, measure(
                              [&] {
                                  onThreads(c.threads, [&](int t) {
                                      runTesseractProgram(c.pngs[static_cast<std::size_t>(t)],
                                                          c.root / ("pages-" + std::to_string(t) + ".txt"));
                                  });
                              },
                              units));
        keepCheapest(pdf, measure(
                              [&] {
                                  onThreads(c.threads,
                                            [&](int t) { processScanned(c.pdfs[static_cast<std::size_t>(t)]); });
                              },
                              units));
    }
    std::printf("\nScanned pages: %d documents of %d pages at once (%d threads), languages deu+eng, cheapest of %d"
                " rounds\n",
                c.threads, c.pages, c.threads, rounds);
    std::printf("                     pages/s (wall)   CPU s/page   overhead wall   overhead CPU\n");
    std::printf("  tesseract program  %8.3f         %8.3f\n", 1 / cli.wall, cli.cpu);
    std::printf("  PDF processor      %8.3f         %8.3f       %+6.1f %%        %+6.1f %%\n", 1 / pdf.wall, pdf.cpu,
                (pdf.wall / cli.wall - 1) * 100, (pdf.cpu / cli.cpu - 1) * 100);
}

void textLayerRate(int threads) {
    testsupport::TempHome home;
    const auto root = home.scratch() / "Reports";
    std::filesystem::create_directories(root);
    const int documents = envInt("TROVIX_BENCH_TEXT_PDFS", 4);
    std::vector<std::filesystem::path> pdfs;
    for (int i = 0; i < documents; ++i) {
        pdfs.push_back(root / ("report-" + std::to_string(i) + ".pdf"));
        testsupport::writeTextPdf(pdfs.back(), {invoicePage(), invoicePage()}, {612, 792, 12});
    }
    std::atomic<int> next{0};
    std::atomic<int> found{0};
    const Cost cost = measure(
        [&] {
            onThreads(threads, [&](int) {
                PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
                for (int i = next++; i < documents; i = next++) {
                    const auto document = item(pdfs[static_cast<std::size_t>(i)], root);
                    const auto outcome = processor.process(document, opened(document).get());
                    if (outcome.result && outcome.result->transcript.find("rechnung") != std::string::npos) ++found;
                }
            });
        },
        documents);
    std::printf("\nText-layer PDFs: %d documents of 2 letter pages on %d threads: %.2f documents/s, %.3f CPU s per"
                " document, text found in %d\n",
                documents, threads, 1 / cost.wall, cost.cpu, found.load());
}

// Peak memory of `jobs` documents processed at once from `folder`, scanned
// ("scanned", named scanned-<j>.pdf) or converted ("converted", sheet-<j>.pdf),
// measured in this process, which the memory section starts afresh for every
// figure.
double peakMemory(const std::string& kind, const std::filesystem::path& folder, int jobs) {
    MemorySampler sampler;
    onThreads(jobs, [&](int j) {
        const auto pdf = folder / ((kind == "scanned" ? "scanned-" : "sheet-") + std::to_string(j) + ".pdf");
        if (kind == "scanned") {
            PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
            const auto document = item(pdf, folder);
            processor.process(document, opened(document).get());
        } else {
            PdfProcessing processing(std::make_shared<storage::CancellationToken>(), {});
            processing.process(pdf, folder / ("Sheet-" + std::to_string(j) + ".xlsx"), true, folder);
        }
    });
    return sampler.peak();
}

void memory(const char* self) {
    const int pages = envInt("TROVIX_BENCH_MEMORY_PAGES", 2);
    const int jobs = envInt("TROVIX_BENCH_MEMORY_JOBS", 2);
    testsupport::TempHome home;
    const auto folder = home.scratch() / "Large";
    std::filesystem::create_directories(folder);
    std::vector<std::string> scanText;
    std::vector<std::string> sheetText;
    for (int p = 0; p < pages; ++p) {
        // Scans of a few lines each: the pictures count here, not the recognition.
        scanText.push_back("Seite " + std::to_string(p + 1) + "\nLieferschein Hamburg\nBitte aufbewahren");
        sheetText.push_back(spreadsheetPage(p));
    }
    testsupport::writeScannedPdf(folder / "scanned-0.pdf", scanText, {612, 792, 12}, 200);
    testsupport::writeTextPdf(folder / "sheet-0.pdf", sheetText, {612, 792, 11});
    for (int j = 1; j < jobs; ++j)
        for (const char* kind : {"scanned-", "sheet-"})
            std::filesystem::copy_file(folder / (std::string(kind) + "0.pdf"),
                                       folder / (kind + std::to_string(j) + ".pdf"));
    auto figure = [&](const char* kind, int n) {
        const auto run = testsupport::runSubprocess({self, "--memory", kind, folder.string(), std::to_string(n)});
        return run.exitCode == 0 ? std::atof(run.output.c_str()) : -1.0;
    };
    std::printf("\nPeak memory (this process and its children), %d pages per document, each figure in a fresh"
                " process:\n",
                pages);
    std::printf("                          1 job        %d jobs at once\n", jobs);
    std::printf("  scanned, thumbnails     %7.0f MB   %7.0f MB\n", figure("scanned", 1), figure("scanned", jobs));
    std::printf("  converted, page images  %7.0f MB   %7.0f MB\n", figure("converted", 1), figure("converted", jobs));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--memory") {
        std::printf("%.1f\n", peakMemory(argv[2], argv[3], std::max(1, std::atoi(argv[4]))));
        return 0;
    }
    // For the tesseract program: one thread per process, like our workers.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // TROVIX_BENCH_ONLY=scanned|text|memory runs one section.
    const std::string only = std::getenv("TROVIX_BENCH_ONLY") ? std::getenv("TROVIX_BENCH_ONLY") : "";
    if (only.empty() || only == "scanned") throughput(envInt("TROVIX_BENCH_ROUNDS", 1));
    if (only.empty() || only == "text") textLayerRate(envInt("TROVIX_BENCH_THREADS", 1));
    if (only.empty() || only == "memory") memory("/proc/self/exe");
    return 0;
}
