// compare: indexes and searches a corpus (written by `corpus`) with Trovix and
// with Recoll on this machine and prints one table of the figures side by side.
//
//   compare <corpus folder> [--work=DIR] [--trovix=PROGRAM] [--rounds=R] [--whole-only]
//           [--folders=N] [--trovix-only] [--answers=FILE] [--writes] [--search-settled]
//
// Each kind of document (texts, short notes, text-layer PDFs, scans) is
// indexed on its own by both, on fresh folders, then the whole corpus (only
// the whole corpus with --whole-only, for a large corpus of one kind, whose
// run measures its indexing, memory and search at once); the queries run R times
// (after one warm-up round) on the index of the whole corpus. The tesseract
// program's time on the scanned pages, run with as many processes as Trovix
// uses recognition threads, is the floor of the scans. The folder's files and
// the program are read once before each kind's runs, so that both sides index
// from the page cache. With --folders=N the whole corpus is given to both as N
// folders (its sub-folders dealt out in runs, the files linked, not copied);
// --trovix-only leaves Recoll and the tesseract program out (repeated rounds
// of one side); --answers=FILE keeps Trovix's answers to the queries on the
// whole corpus, without their durations, to compare two versions' answers
// with diff; --writes measures the bytes written by the fill, by the merge
// after it and by one small file added, changed and removed (Recoll: its
// incremental runs); --search-settled runs the searches on the stored index,
// in the program started again once it has gone quiet. See bench/README.md
// for what each row means.

#include "BenchStats.hpp"
#include "compare/RecollSide.hpp"
#include "compare/TrovixSide.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Arguments {
    fs::path corpus;
    fs::path work;
    fs::path trovix = TROVIX_PROGRAM;
    int rounds = 5;
    bool wholeOnly = false;
    int folders = 1;
    bool trovixOnly = false;
    fs::path answers;
    bool writes = false;
    bool searchSettled = false;
};

bool readArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char* prefix) -> std::optional<std::string> {
            if (argument.rfind(prefix, 0) != 0) return std::nullopt;
            return argument.substr(std::strlen(prefix));
        };
        if (auto work = value("--work=")) {
            arguments.work = *work;
        } else if (auto program = value("--trovix=")) {
            arguments.trovix = *program;
        } else if (auto rounds = value("--rounds=")) {
            arguments.rounds = std::atoi(rounds->c_str());
            if (arguments.rounds < 1) return false;
        } else if (auto answers = value("--answers=")) {
            arguments.answers = fs::absolute(*answers);
        } else if (auto folders = value("--folders=")) {
            arguments.folders = std::atoi(folders->c_str());
            if (arguments.folders < 1) return false;
        } else if (argument == "--whole-only") {
            arguments.wholeOnly = true;
        } else if (argument == "--writes") {
            arguments.writes = true;
        } else if (argument == "--search-settled") {
            arguments.searchSettled = true;
        } else if (argument == "--trovix-only") {
            arguments.trovixOnly = true;
        } else if (argument.starts_with("-") || !arguments.corpus.empty()) {
            return false;
        } else {
            arguments.corpus = argument;
        }
    }
    if (arguments.corpus.empty()) return false;
    arguments.corpus = fs::absolute(arguments.corpus);
    if (arguments.work.empty()) arguments.work = arguments.corpus / "work";
    arguments.work = fs::absolute(arguments.work);
    return true;
}

std::string loadAverage() {
    std::string text = bench::fileText("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

/// Reads every regular file under `folder`, and `program`, once, so that
/// neither side's timed run is the one that reads them from the disk: the
/// side that went first would otherwise pay for the cold page cache alone.
void warmPageCache(const fs::path& folder, const fs::path& program) {
    std::vector<char> buffer(1 << 20);
    const auto readWhole = [&](const fs::path& file) {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) return;
        while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
        }
        std::fclose(in);
    };
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) readWhole(it->path());
    readWhole(program);
}

/// The corpus's documents as `count` folders under `split`: the sub-folders
/// of docs/ that hold files (texts/t0, notes/n3, pdfs, …) dealt out in runs
/// of about equal length, in the order of their names, each linked file by
/// file into `split`/f<k>/<kind>/<sub-folder>. One folder is docs/ itself.
std::vector<fs::path> corpusFolders(const fs::path& docs, const fs::path& split, int count) {
    if (count == 1) return {docs};
    std::vector<fs::path> leaves;
    std::error_code error;
    for (fs::recursive_directory_iterator it(docs, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) leaves.push_back(fs::relative(it->path().parent_path(), docs));
    std::sort(leaves.begin(), leaves.end());
    leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
    fs::remove_all(split);
    std::vector<fs::path> folders;
    for (int k = 0; k < count; ++k) folders.push_back(split / ("f" + std::to_string(k)));
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const fs::path target = folders[i * static_cast<std::size_t>(count) / leaves.size()] / leaves[i];
        fs::create_directories(target);
        for (const auto& file : fs::directory_iterator(docs / leaves[i]))
            if (file.is_regular_file()) {
                fs::create_hard_link(file.path(), target / file.path().filename(), error);
                if (error) fs::copy_file(file.path(), target / file.path().filename());
            }
    }
    for (const auto& folder : folders) fs::create_directories(folder);
    return folders;
}

struct Kind {
    std::string label;
    std::string folder; ///< under docs/
    std::int64_t documents;
};

struct Side {
    std::optional<bench::IndexFigures> figures;
    std::optional<bench::WriteFigures> writes;
    std::string failure;
};

struct Comparison {
    Side trovix;
    Side recoll;
};

/// The tesseract program's wall time on the scanned pages: the PNGs as they
/// are and the page pictures of the PDFs (taken out with pdfimages, untimed),
/// `jobs` at a time.
std::optional<double> tesseractSeconds(const fs::path& scans, const fs::path& work, unsigned jobs) {
    const fs::path pages = work / "tesseract-pages";
    fs::remove_all(pages);
    fs::create_directories(pages);
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(scans)) {
        if (entry.path().extension() == ".png") {
            pictures.push_back(entry.path());
        } else if (entry.path().extension() == ".pdf") {
            bench::MeasuredProcess extract(
                {"pdfimages", "-png", entry.path().string(), (pages / entry.path().stem()).string()},
                bench::baseEnvironment(), work / "pdfimages.log");
            if (extract.wait().exitStatus != 0) return std::nullopt;
        }
    }
    for (const auto& entry : fs::directory_iterator(pages)) pictures.push_back(entry.path());
    std::sort(pictures.begin(), pictures.end());

    auto environment = bench::baseEnvironment();
    environment["OMP_THREAD_LIMIT"] = "1";
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<bench::MeasuredProcess>> running;
    for (std::size_t next = 0; next < pictures.size() || !running.empty();) {
        while (next < pictures.size() && running.size() < jobs)
            running.push_back(std::make_unique<bench::MeasuredProcess>(
                std::vector<std::string>{"tesseract", pictures[next++].string(), "stdout", "-l", "deu+eng"},
                environment, work / "tesseract.log"));
        const auto ended = std::find_if(running.begin(), running.end(), [](auto& p) { return !p->running(); });
        if (ended == running.end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a poll of the children's ends
            continue;
        }
        if ((*ended)->wait().exitStatus != 0) return std::nullopt;
        running.erase(ended);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The table: one row per figure, Trovix, the other, and their ratio.
void printRow(const std::string& label, std::optional<double> trovix, std::optional<double> other,
              const char* format = "%12.1f") {
    const auto cell = [&](std::optional<double> value) {
        if (!value) return std::string(12, ' ').replace(11, 1, "-");
        char text[64];
        std::snprintf(text, sizeof text, format, *value);
        return std::string(text);
    };
    std::string ratio = "           -";
    if (trovix && other && *other > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%12.2f", *trovix / *other);
        ratio = text;
    }
    std::printf("%-44s %s %s %s\n", label.c_str(), cell(trovix).c_str(), cell(other).c_str(), ratio.c_str());
}

std::optional<double> rate(const Side& side, std::int64_t documents) {
    if (!side.figures || side.figures->seconds <= 0) return std::nullopt;
    return static_cast<double>(documents) / side.figures->seconds;
}

std::optional<double> megabytes(const Side& side, std::uint64_t bench::IndexFigures::*field) {
    if (!side.figures) return std::nullopt;
    return static_cast<double>((*side.figures).*field) / 1e6;
}

std::optional<double> peakMegabytes(const Side& side) {
    if (!side.figures) return std::nullopt;
    return static_cast<double>(side.figures->process.peakBytes) / 1e6;
}

void printSearch(const char* label, const bench::SearchFigures& trovix, const bench::SearchFigures& other,
                 std::vector<double> bench::SearchFigures::*series) {
    const auto stats = [&](const bench::SearchFigures& figures) -> std::optional<bench::Stats> {
        if (!figures.failure.empty() || (figures.*series).empty()) return std::nullopt;
        return bench::statsOf(figures.*series);
    };
    const auto t = stats(trovix), o = stats(other);
    const auto median = [](const std::optional<bench::Stats>& s) -> std::optional<double> {
        return s ? std::optional(s->median) : std::nullopt;
    };
    const auto p95 = [](const std::optional<bench::Stats>& s) -> std::optional<double> {
        return s ? std::optional(s->p95) : std::nullopt;
    };
    printRow(std::string(label) + ", median (ms)", median(t), median(o), "%12.2f");
    printRow(std::string(label) + ", 95th percentile (ms)", p95(t), p95(o), "%12.2f");
}

// The kinds of query the corpus writes (queries.txt: single words from
// frequent to rare ranks, pairs of words, a year), each query's kind by its
// place in the list.
enum class QueryKind { frequentWord, rareWord, twoWords, year };
constexpr std::size_t frequentWordQueries = 10; // the first single words, the most frequent ranks

std::vector<QueryKind> queryKinds(const std::vector<std::string>& queries) {
    std::vector<QueryKind> kinds;
    std::size_t singleWords = 0;
    for (const auto& query : queries) {
        if (query.find(' ') != std::string::npos)
            kinds.push_back(QueryKind::twoWords);
        else if (std::all_of(query.begin(), query.end(), [](unsigned char c) { return std::isdigit(c); }))
            kinds.push_back(QueryKind::year);
        else
            kinds.push_back(singleWords++ < frequentWordQueries ? QueryKind::frequentWord : QueryKind::rareWord);
    }
    return kinds;
}

// The median of one kind of query: the series holds each round's queries in
// the order of the list.
void printSearchByKind(const char* label, const bench::SearchFigures& trovix, const bench::SearchFigures& other,
                       std::vector<double> bench::SearchFigures::*series, const std::vector<QueryKind>& kinds) {
    const auto median = [&](const bench::SearchFigures& figures, QueryKind kind) -> std::optional<double> {
        if (!figures.failure.empty() || kinds.empty()) return std::nullopt;
        std::vector<double> chosen;
        const auto& all = figures.*series;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (kinds[i % kinds.size()] == kind) chosen.push_back(all[i]);
        if (chosen.empty()) return std::nullopt;
        return bench::statsOf(chosen).median;
    };
    for (const auto& [kind, name] : {std::pair{QueryKind::frequentWord, "frequent word"},
                                     {QueryKind::rareWord, "rare word"},
                                     {QueryKind::twoWords, "two words"},
                                     {QueryKind::year, "a year"}})
        printRow(std::string(label) + ", " + name + " (ms)", median(trovix, kind), median(other, kind), "%12.2f");
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!readArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: compare <corpus folder> [--work=DIR] [--trovix=PROGRAM] [--rounds=R] [--whole-only] "
                             "[--folders=N] [--trovix-only] [--answers=FILE] [--writes] [--search-settled]\n");
        return 2;
    }
    const auto manifest = nlohmann::json::parse(bench::fileText(arguments.corpus / "corpus.json"), nullptr, false);
    if (!manifest.is_object()) {
        std::fprintf(stderr, "compare: no corpus.json in %s (write one with `corpus`)\n", arguments.corpus.c_str());
        return 1;
    }
    std::vector<std::string> queries;
    {
        std::istringstream lines(bench::fileText(arguments.corpus / "queries.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) queries.push_back(line);
    }
    const fs::path docs = arguments.corpus / "docs";
    const std::vector<Kind> kinds = {{"texts", "texts", manifest.value("texts", std::int64_t{0})},
                                     {"short notes", "notes", manifest.value("notes", std::int64_t{0})},
                                     {"text-layer PDFs", "pdfs", manifest.value("pdfs", std::int64_t{0})},
                                     {"scanned pages", "scans", manifest.value("scans", std::int64_t{0})}};
    const unsigned recognitionThreads = std::max(1u, std::thread::hardware_concurrency() - 1);
    const std::string loadBefore = loadAverage();
    fs::create_directories(arguments.work);

    // The small file of --writes, in the first folder of the whole corpus; one
    // that a stopped run left is removed before anything is indexed.
    const auto wholeFolders = corpusFolders(docs, arguments.work / "folders", arguments.folders);
    const fs::path oneFile = arguments.writes ? wholeFolders.front() / "compare-one-file.txt" : fs::path();
    if (!oneFile.empty()) fs::remove(oneFile);

    const auto index = [&](const std::string& name, const std::vector<fs::path>& folders, std::int64_t documents,
                           bench::SearchFigures* trovixSearch) {
        Comparison comparison;
        for (const auto& folder : folders) warmPageCache(folder, arguments.trovix);
        std::fprintf(stderr, "compare: indexing %s (%lld documents) with Trovix\n", name.c_str(),
                     static_cast<long long>(documents));
        try {
            comparison.trovix.figures = bench::runTrovix({.program = arguments.trovix,
                                                          .home = arguments.work / ("trovix-" + name),
                                                          .folders = folders,
                                                          .documents = documents,
                                                          .queries = queries,
                                                          .rounds = arguments.rounds,
                                                          .answers = trovixSearch ? arguments.answers : fs::path(),
                                                          .oneFile = trovixSearch ? oneFile : fs::path(),
                                                          .searchSettled = arguments.searchSettled},
                                                         trovixSearch);
            comparison.trovix.writes = comparison.trovix.figures->writes;
        } catch (const std::exception& error) {
            comparison.trovix.failure = error.what();
            std::fprintf(stderr, "compare: %s\n", error.what());
        }
        if (arguments.trovixOnly) return comparison;
        std::fprintf(stderr, "compare: indexing %s with Recoll\n", name.c_str());
        try {
            comparison.recoll.figures = bench::runRecollIndex(
                {.configuration = arguments.work / ("recoll-" + name), .folders = folders, .queries = queries,
                 .rounds = arguments.rounds});
        } catch (const std::exception& error) {
            comparison.recoll.failure = error.what();
            std::fprintf(stderr, "compare: %s\n", error.what());
        }
        return comparison;
    };

    std::vector<std::pair<Kind, Comparison>> byKind;
    for (const auto& kind : kinds)
        if (kind.documents > 0 && !arguments.wholeOnly) byKind.emplace_back(kind, index(kind.folder, {docs / kind.folder}, kind.documents, nullptr));

    std::int64_t all = 0;
    for (const auto& kind : kinds) all += kind.documents;
    bench::SearchFigures trovixSearch, recollCommand, recollInProcess;
    Comparison whole = index("all", wholeFolders, all, &trovixSearch);
    if (whole.recoll.figures) {
        const bench::RecollRun recollRun{.configuration = arguments.work / "recoll-all", .folders = wholeFolders,
                                         .queries = queries, .rounds = arguments.rounds};
        std::fprintf(stderr, "compare: searching with Recoll\n");
        bench::runRecollSearch(recollRun, recollCommand, recollInProcess);
        if (!oneFile.empty()) {
            std::fprintf(stderr, "compare: Recoll's incremental runs for one small file\n");
            try {
                whole.recoll.writes = bench::runRecollOneFile(recollRun, *whole.recoll.figures, oneFile);
            } catch (const std::exception& error) {
                whole.recoll.failure = error.what();
                std::fprintf(stderr, "compare: %s\n", error.what());
            }
        }
    }
    std::optional<double> tesseract;
    if (manifest.value("scans", 0) > 0 && !arguments.trovixOnly) {
        std::fprintf(stderr, "compare: the tesseract program on the scanned pages\n");
        tesseract = tesseractSeconds(docs / "scans", arguments.work, recognitionThreads);
    }

    std::printf("\nCorpus %s: %lld texts, %lld short notes, %lld text-layer PDFs, %lld scanned pages; %zu queries, "
                "%d rounds\n",
                arguments.corpus.c_str(), static_cast<long long>(kinds[0].documents),
                static_cast<long long>(kinds[1].documents), static_cast<long long>(kinds[2].documents),
                static_cast<long long>(kinds[3].documents), queries.size(), arguments.rounds);
    if (arguments.folders > 1) std::printf("The whole corpus as %d folders\n", arguments.folders);
    std::printf("Machine: %u cores; load average (1, 5, 15 min) before %s, after %s\n\n",
                std::thread::hardware_concurrency(), loadBefore.c_str(), loadAverage().c_str());
    std::printf("%-44s %12s %12s %12s\n", "", "Trovix", "Recoll", "Trovix/Recoll");
    for (const auto& [kind, comparison] : byKind) {
        printRow(kind.label + ": documents/s", rate(comparison.trovix, kind.documents),
                 rate(comparison.recoll, kind.documents));
        if (kind.folder == "scans" && tesseract)
            printRow("scanned pages: tesseract program pages/s", rate(comparison.trovix, kind.documents),
                     static_cast<double>(kind.documents) / *tesseract);
    }
    printRow("whole corpus: documents/s", rate(whole.trovix, all), rate(whole.recoll, all));
    const auto cpu = [](const Side& side) -> std::optional<double> {
        return side.figures ? std::optional(side.figures->process.cpuSeconds) : std::nullopt;
    };
    printRow("whole corpus: CPU time (s)", cpu(whole.trovix), cpu(whole.recoll));
    // Recoll's run ends when its indexing does: its whole CPU time is its indexing's.
    printRow("whole corpus: CPU time until settled (s)",
             whole.trovix.figures ? std::optional(whole.trovix.figures->indexingCpuSeconds) : std::nullopt,
             cpu(whole.recoll));
    const auto perDocument = [&](std::optional<double> seconds) -> std::optional<double> {
        return seconds && all > 0 ? std::optional(*seconds * 1000 / static_cast<double>(all)) : std::nullopt;
    };
    printRow("whole corpus: indexing CPU per document (ms)",
             perDocument(whole.trovix.figures ? std::optional(whole.trovix.figures->indexingCpuSeconds) : std::nullopt),
             perDocument(cpu(whole.recoll)), "%12.2f");
    printRow("whole corpus: peak memory (MB)", peakMegabytes(whole.trovix), peakMegabytes(whole.recoll));
    if (whole.trovix.figures) {
        printRow("whole corpus: quit after settling (s)", whole.trovix.figures->quitSeconds, {}, "%12.2f");
        printRow("whole corpus: quit idle after a start (s)", whole.trovix.figures->idleQuitSeconds, {}, "%12.2f");
        printRow("whole corpus: memory idle after a start (MB)",
                 static_cast<double>(whole.trovix.figures->idlePeakBytes) / 1e6, {});
    }
    const auto programPeak = [](const Side& side) -> std::optional<double> {
        return side.figures ? std::optional(static_cast<double>(side.figures->process.programPeakBytes) / 1e6)
                            : std::nullopt;
    };
    printRow("whole corpus: peak memory, program alone (MB)", programPeak(whole.trovix), programPeak(whole.recoll));
    for (const auto& [kind, comparison] : byKind)
        printRow(kind.label + ": index on disk (MB)", megabytes(comparison.trovix, &bench::IndexFigures::indexBytes),
                 megabytes(comparison.recoll, &bench::IndexFigures::indexBytes));
    printRow("whole corpus: index on disk (MB)", megabytes(whole.trovix, &bench::IndexFigures::indexBytes),
             megabytes(whole.recoll, &bench::IndexFigures::indexBytes));
    printRow("whole corpus: of it write-ahead logs (MB)", megabytes(whole.trovix, &bench::IndexFigures::logBytes),
             megabytes(whole.recoll, &bench::IndexFigures::logBytes));
    printRow("whole corpus: of it page pictures (MB)", megabytes(whole.trovix, &bench::IndexFigures::pictureBytes),
             megabytes(whole.recoll, &bench::IndexFigures::pictureBytes));
    if (arguments.writes) {
        const auto written = [](const Side& side, std::uint64_t bench::WriteFigures::*field,
                                double unit) -> std::optional<double> {
            if (!side.writes) return std::nullopt;
            return static_cast<double>((*side.writes).*field) / unit;
        };
        printRow("whole corpus: written until settled (MB)", written(whole.trovix, &bench::WriteFigures::fill, 1e6),
                 written(whole.recoll, &bench::WriteFigures::fill, 1e6));
        printRow("whole corpus: written by the merge after it (MB)",
                 written(whole.trovix, &bench::WriteFigures::merge, 1e6), {});
        printRow("one small file added: written (kB)", written(whole.trovix, &bench::WriteFigures::added, 1e3),
                 written(whole.recoll, &bench::WriteFigures::added, 1e3));
        printRow("one small file changed: written (kB)", written(whole.trovix, &bench::WriteFigures::changed, 1e3),
                 written(whole.recoll, &bench::WriteFigures::changed, 1e3));
        printRow("one small file removed: written (kB)", written(whole.trovix, &bench::WriteFigures::removed, 1e3),
                 written(whole.recoll, &bench::WriteFigures::removed, 1e3));
    }
    const auto* start = whole.trovix.figures && whole.trovix.figures->start && whole.trovix.figures->start->failure.empty()
                            ? &*whole.trovix.figures->start
                            : nullptr;
    const auto ofStart = [&](double bench::StartFigures::*field) -> std::optional<double> {
        return start ? std::optional((*start).*field) : std::nullopt;
    };
    const auto startMegabytes = [&](std::uint64_t bench::StartFigures::*field) -> std::optional<double> {
        return start ? std::optional(static_cast<double>((*start).*field) / 1e6) : std::nullopt;
    };
    // Recoll opens its index for each query: one recollq run is its start to the answer.
    const auto recollqSeconds = [&]() -> std::optional<double> {
        if (!recollCommand.failure.empty() || recollCommand.roundTripMillis.empty()) return std::nullopt;
        return bench::statsOf(recollCommand.roundTripMillis).median / 1000;
    };
    printRow("start on the index: API answering (s)", ofStart(&bench::StartFigures::apiSeconds), {}, "%12.2f");
    printRow("start on the index: first right answer (s)", ofStart(&bench::StartFigures::rightAnswerSeconds),
             recollqSeconds(), "%12.2f");
    printRow("start on the index: CPU to right answer (s)",
             ofStart(&bench::StartFigures::cpuSecondsAtRightAnswer), {}, "%12.2f");
    printRow("start on the index: until idle (s)", ofStart(&bench::StartFigures::idleSeconds), {}, "%12.2f");
    printRow("start on the index: CPU until idle (s)", ofStart(&bench::StartFigures::cpuSeconds), {}, "%12.2f");
    printRow("start on the index: resident once idle (MB)", startMegabytes(&bench::StartFigures::residentBytes), {});
    printRow("start on the index: peak memory (MB)", startMegabytes(&bench::StartFigures::peakBytes), {});
    printSearch("search round trip", trovixSearch, recollCommand, &bench::SearchFigures::roundTripMillis);
    printSearch("search in the engine", trovixSearch, recollInProcess, &bench::SearchFigures::engineMillis);
    printSearch("dated round trip", trovixSearch, recollCommand, &bench::SearchFigures::datedRoundTripMillis);
    printSearch("dated in the engine", trovixSearch, recollInProcess, &bench::SearchFigures::datedEngineMillis);
    const auto ofEachQuery = queryKinds(queries);
    printSearchByKind("search round trip", trovixSearch, recollCommand, &bench::SearchFigures::roundTripMillis, ofEachQuery);
    printSearchByKind("search in the engine", trovixSearch, recollInProcess, &bench::SearchFigures::engineMillis,
                      ofEachQuery);
    const auto hits = [](const bench::SearchFigures& figures) -> std::optional<double> {
        return figures.failure.empty() ? std::optional(static_cast<double>(figures.hits)) : std::nullopt;
    };
    printRow("search: hits summed over the queries", hits(trovixSearch), hits(recollCommand), "%12.0f");

    for (const auto& [side, failure] :
         {std::pair{"Trovix", whole.trovix.failure}, {"Recoll", whole.recoll.failure},
          {"Trovix search", trovixSearch.failure},
          {"Trovix start", whole.trovix.figures && whole.trovix.figures->start ? whole.trovix.figures->start->failure
                                                                                : std::string()},
          {"recollq", recollCommand.failure},
          {"Recoll in process", recollInProcess.failure}})
        if (!failure.empty()) std::printf("%s: %s\n", side, failure.c_str());
    for (const auto& [kind, comparison] : byKind)
        for (const auto& failure : {comparison.trovix.failure, comparison.recoll.failure})
            if (!failure.empty()) std::printf("%s: %s\n", kind.label.c_str(), failure.c_str());
    return 0;
}
