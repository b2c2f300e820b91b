// A folder of small text files indexed end to end, as a new user's first
// start does it: the registry registers the folder, the first scan walks it,
// every document is extracted and written to the shards, and the run ends
// when nothing is left to do. Prints documents per second, the peak number of
// threads of the process and its peak resident memory, and checks on disk that
// every document was stored as complete.
//
//   build/bench/IndexingBench                                  200 documents (the CTest smoke run)
//   TROVIX_BENCH_DOCUMENTS=100000 build/bench/IndexingBench    the figures for the record
//   TROVIX_BENCH_LINES=12 build/bench/IndexingBench            short notes
//   TROVIX_BENCH_PDF_PAGES=3 build/bench/IndexingBench         text-layer PDFs
//   TROVIX_BENCH_DOCUMENTS=10000 TROVIX_BENCH_DECOMPOSED=1 build/bench/IndexingBench
//                                                              names written decomposed, one folder
//
// The documents are texts of about 4 KB in 110 lines (the processors index
// them from their folded characters), each with words from a common
// vocabulary and one word of its own, spread over folders of 500. With
// TROVIX_BENCH_LINES they have that many lines instead: under 101 lines and
// 4000 characters they are short notes, laid out on a page for their word
// boxes. With TROVIX_BENCH_PDF_PAGES they are PDFs with a text layer of that
// many A4 pages, each page one such text. With TROVIX_BENCH_DECOMPOSED the
// names hold an "ü" written decomposed on disk (as copies from a file system
// that decomposes names keep them) and all lie in one folder, where each
// document's file is found by its composed name. The figures end with the
// CPU seconds of the process and the bytes of the folder's storage folder
// (databases and stored pictures).
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace trovix;
using namespace trovix::indexing;

int documentCount() {
    const char* count = std::getenv("TROVIX_BENCH_DOCUMENTS");
    return count ? std::max(1, std::atoi(count)) : 200;
}

const char* const vocabulary[] = {
    "rechnung", "vertrag",  "kündigung", "versicherung", "steuer",    "bescheid", "mietvertrag", "quittung",
    "zahlung",  "konto",    "überweisung", "lieferung",  "auftrag",   "angebot",  "mahnung",     "garantie",
    "invoice",  "contract", "payment",   "delivery",     "order",     "receipt",  "statement",   "account",
    "amount",   "balance",  "customer",  "supplier",     "reference", "due",      "total",       "annual",
    "meeting",  "minutes",  "project",   "schedule",     "budget",    "report",   "summary",     "review",
};

int linesPerDocument() {
    const char* lines = std::getenv("TROVIX_BENCH_LINES");
    return lines ? std::max(1, std::atoi(lines)) : 110;
}

bool decomposedNames() {
    return std::getenv("TROVIX_BENCH_DECOMPOSED") != nullptr;
}

/// User and system CPU seconds of this process so far.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int pdfPagesPerDocument() {
    const char* pages = std::getenv("TROVIX_BENCH_PDF_PAGES");
    return pages ? std::max(1, std::atoi(pages)) : 0;
}

/// About 4 KB in 110 lines (linesPerDocument()) of vocabulary words, numbers
/// and one word unique to `n`.
std::string documentText(int n, std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> word(0, std::size(vocabulary) - 1);
    std::uniform_int_distribution<int> number(1, 99999);
    std::ostringstream text;
    text << "dokument" << n << "kennung\n";
    for (int line = 0, lines = linesPerDocument(); line < lines; ++line) {
        for (int w = 0; w < 4; ++w) text << vocabulary[word(random)] << ' ';
        text << number(random) << '\n';
    }
    return text.str();
}

/// Threads of this process now and at most so far, read from /proc every 10 ms.
class ThreadSampler {
public:
    ThreadSampler()
        : sampler([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const long now = statusValue("Threads:");
                  long seen = peak.load();
                  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    long peakThreads() const { return peak.load(); }

    /// The number after `key` in /proc/self/status (kB for memory lines).
    static long statusValue(const std::string& key) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
        return 0;
    }

private:
    std::atomic<long> peak{0};
    std::jthread sampler;
};

struct Figures {
    int documents = 0;
    double seconds = 0;
    long peakThreads = 0;
    long peakMemoryKiB = 0;
    double cpuSeconds = 0;
    std::size_t stored = 0;
    bool found = false;
    std::uintmax_t storedBytes = 0;
};

std::uintmax_t folderBytes(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
    return bytes;
}

Figures lastRun;

void indexFolderOfTexts(benchmark::State& state) {
    const int count = documentCount();
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::TempHome home;
        const auto root = home.scratch() / "Texte";
        std::mt19937 random(42);
        const int perFolder = decomposedNames() ? count : 500;
        for (int n = 0; n < count; ++n) {
            const auto folder = root / ("ordner" + std::to_string(n / perFolder));
            if (n % perFolder == 0) std::filesystem::create_directories(folder);
            if (const int pages = pdfPagesPerDocument(); pages > 0) {
                std::vector<std::string> texts;
                for (int page = 0; page < pages; ++page) texts.push_back(documentText(n, random));
                testsupport::writeTextPdf(folder / ("bericht" + std::to_string(n) + ".pdf"), texts, {595, 842, 6});
            } else {
                const std::string name = decomposedNames() ? "notiz-mu\xcc\x88ller" : "notiz";
                std::ofstream(folder / (name + std::to_string(n) + ".txt")) << documentText(n, random);
            }
        }
        ThreadSampler threads;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const double cpuAtStart = cpuSeconds();
        {
            auto registry = CoreManagerData::create();
            registry->setFirstScan(directoryScannerFirstScan(*registry));
            const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
            registry->waitForFirstScans();
            registry->taskManager()->waitUntilIdle();
            processing::ProcessingTasks::shared().waitUntilIdle();
            lastRun.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            lastRun.cpuSeconds = cpuSeconds() - cpuAtStart;
            // The peaks of the indexing itself, before the checks below load the stores again.
            lastRun.peakMemoryKiB = ThreadSampler::statusValue("VmHWM:");
            lastRun.peakThreads = threads.peakThreads();

            state.PauseTiming();
            FolderSearch search(*manager);
            const SearchParameters query({root.string()}, std::nullopt, "dokument" + std::to_string(count - 1) + "kennung",
                                         SortOrders::new2Old, std::nullopt, std::nullopt, DateSearchParameters{}, false,
                                         true);
            lastRun.found = search.searchFts(query, 10, true, true).size() == 1;
            registry->removeBalancedDataManager(root);
        }
        lastRun.storedBytes = folderBytes(rootFolderDataDirectoryUrl(root));
        // Read back from the item shards on disk, not from the run's maps.
        storage::SqliteDatabaseBalancer stored(loadBalancerCount, root, rootFolderDataDirectoryUrl(root));
        stored.initializeAsync(root);
        lastRun.stored = 0;
        for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard)
            for (const auto hash : stored.combinedHashes(shard)) {
                const auto item = stored.pimItemsHashesDict().pimItem(hash, shard);
                if (item && item->processingState() == PimItemProcessingStates::complete) ++lastRun.stored;
            }
        lastRun.documents = count;
        if (lastRun.stored != static_cast<std::size_t>(count) || !lastRun.found)
            state.SkipWithError("not every document was indexed");
        state.ResumeTiming();
    }
    state.counters["docs/s"] = benchmark::Counter(lastRun.documents / lastRun.seconds);
    state.counters["peak threads"] = benchmark::Counter(static_cast<double>(lastRun.peakThreads));
    state.counters["peak MB"] = benchmark::Counter(static_cast<double>(lastRun.peakMemoryKiB) / 1024.0);
}
BENCHMARK(indexFolderOfTexts)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const int pages = pdfPagesPerDocument(); pages > 0)
        std::printf("\n%d text-layer PDFs of %d pages of %d lines", lastRun.documents, pages, linesPerDocument());
    else
        std::printf("\n%d texts of %d lines", lastRun.documents, linesPerDocument());
    if (decomposedNames()) std::printf(", named decomposed in one folder");
    std::printf(": %.1f s, %.1f s of CPU, %.1f documents/s, %zu stored complete, peak %ld threads, peak %.0f MB "
                "resident, %.1f MB in the storage folder\n",
                lastRun.seconds, lastRun.cpuSeconds, lastRun.documents / lastRun.seconds, lastRun.stored,
                lastRun.peakThreads, static_cast<double>(lastRun.peakMemoryKiB) / 1024.0,
                static_cast<double>(lastRun.storedBytes) / (1024.0 * 1024.0));
    return 0;
}
