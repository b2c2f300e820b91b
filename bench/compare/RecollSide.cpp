/*
 * Runs Recoll over the corpus folders and collects its figures for indexing, for writes after a
 * small change, and for searching. The configuration folder in RecollRun ties the steps together:
 * runRecollIndex() empties it, writes the settings and fills the index, and the other two
 * functions then work on what it left, so it has to come first. Each program is started through
 * MeasuredProcess with the same environment. A failed indexer run ends in an exception, while a
 * failed search is noted in the SearchFigures it belongs to.
 */
#include "RecollSide.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Times Recoll's own query in its process: the query, the first 50 results
// and their abstracts, as a search page needs them; each query as it is and
// with the date range of the dated searches.
constexpr const char* inProcessSearch = R"(import json, sys, time
from recoll import recoll
confdir, rounds, queries, output, dates = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
queries = [line.rstrip("\n") for line in open(queries, encoding="utf-8") if line.strip()]
db = recoll.connect(confdir=confdir)
result = {"millis": [], "datedMillis": [], "hits": 0}
for round in range(rounds + 1):
    for text in queries:
        for dated in (False, True):
            started = time.perf_counter()
            query = db.query()
            count = query.execute(text + dates if dated else text)
            for doc in query.fetchmany(50):
                query.makedocabstract(doc)
            millis = (time.perf_counter() - started) * 1000
            if round == 0:
                result["hits"] += 0 if dated else count
            else:
                result["datedMillis" if dated else "millis"].append(millis)
json.dump(result, open(output, "w"))
)";

// The date range of the dated searches in Recoll's query language.
std::string recollDates() {
    // The leading space matters because the range is appended straight to the query: "letter"
    // becomes "letter date:FROM/TO". The Python script gets the same string as its last argument
    // and appends it the same way.
    return " date:" + std::string(datedRange.from) + "/" + std::string(datedRange.to);
}

// HOME lies inside the configuration folder, so emptying that folder also clears what an earlier
// run kept in its home. The OpenMP thread limit equals the one TrovixSession::start() sets, so
// neither side gains from more OpenMP threads per process.
std::map<std::string, std::string> recollEnvironment(const RecollRun& run) {
    auto environment = baseEnvironment();
    environment["HOME"] = run.configuration / "home";
    environment["RECOLL_CONFDIR"] = run.configuration;
    environment["OMP_THREAD_LIMIT"] = "1";
    return environment;
}

} // namespace

namespace {

/// recollindex on the configuration: its ProcessFigures; throws when it fails.
ProcessFigures runRecollIndexer(const RecollRun& run) {
    MeasuredProcess indexer({"recollindex", "-c", run.configuration.string()}, recollEnvironment(run),
                            run.configuration / "recollindex.out");
    // wait() returns only after the indexer has ended, so its figures cover one complete run and
    // the next call starts on a finished index.
    const ProcessFigures figures = indexer.wait();
    if (figures.exitStatus != 0)
        throw std::runtime_error("recollindex ended with " + std::to_string(figures.exitStatus) + ", see " +
                                 (run.configuration / "log.txt").string());
    return figures;
}

} // namespace

IndexFigures runRecollIndex(const RecollRun& run) {
    fs::remove_all(run.configuration);
    // Creates the configuration folder too, which has to exist before the settings files and the
    // indexer's output are written into it.
    fs::create_directories(run.configuration / "home");
    std::string topFolders;
    for (const auto& folder : run.folders) topFolders += (topFolders.empty() ? "" : " ") + folder.string();
    std::ofstream(run.configuration / "recoll.conf") << "topdirs = " << topFolders << "\n"
                                                     << "loglevel = 2\n"
                                                     << "logfilename = " << (run.configuration / "log.txt").string()
                                                     << "\n"
                                                        "noaspell = 1\n"
                                                        "pdfocr = 1\n"
                                                        "ocrprogs = tesseract\n"
                                                        "tesseractlang = deu+eng\n";
    // Pictures go through the same OCR script as image-only PDFs instead of
    // the metadata-only image filter.
    std::ofstream(run.configuration / "mimeconf") << "[index]\n"
                                                     "image/png = exec rclocr.py;mimetype=text/plain;charset=utf-8\n";

    IndexFigures figures;
    const auto started = std::chrono::steady_clock::now();
    figures.process = runRecollIndexer(run);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Counts the whole configuration folder, so the settings and logs kept there are part of the
    // figure along with the index.
    figures.indexBytes = diskUsage(run.configuration);
    return figures;
}

WriteFigures runRecollOneFile(const RecollRun& run, const IndexFigures& fill, const fs::path& oneFile) {
    WriteFigures writes;
    // Each later step is an indexer process of its own whose byte count starts at zero, so its
    // writtenBytes is already the cost of that step and nothing has to be subtracted.
    writes.fill = fill.process.writtenBytes;
    writeOneFile(oneFile, oneFileAdded.text);
    writes.added = runRecollIndexer(run).writtenBytes;
    writeOneFile(oneFile, oneFileChanged.text);
    writes.changed = runRecollIndexer(run).writtenBytes;
    fs::remove(oneFile);
    writes.removed = runRecollIndexer(run).writtenBytes;
    return writes;
}

void runRecollSearch(const RecollRun& run, SearchFigures& command, SearchFigures& inProcess) {
    const auto environment = recollEnvironment(run);
    const fs::path output = run.configuration / "recollq.out";
    const std::regex count(R"(^(\d+) results)", std::regex::multiline);
    // Round 0 is an extra, untimed round that only adds up the hits of the undated queries. With
    // rounds = 3, a query runs 8 times: twice in round 0 and 6 times for the timings, 3 of them
    // dated.
    for (int round = 0; round <= run.rounds && command.failure.empty(); ++round) {
        for (const auto& query : run.queries) {
            for (const bool dated : {false, true}) {
                // MeasuredProcess appends to its log. Without the removal the search for the count
                // would find the first line of an earlier query, and the hits would be wrong.
                fs::remove(output);
                MeasuredProcess recollq({"recollq", "-c", run.configuration.string(), "-n", "50", "-A",
                                         dated ? query + recollDates() : query},
                                        environment, output);
                const auto figures = recollq.wait();
                // Taken after wait(), so the time includes starting and ending the process, not
                // just the query.
                const double millis = recollq.elapsed() * 1000;
                std::smatch match;
                const std::string text = fileText(output);
                if (figures.exitStatus != 0 || !std::regex_search(text, match, count)) {
                    command.failure = "recollq: " + text.substr(0, 200);
                    break;
                }
                if (round == 0 && !dated)
                    command.hits += std::stoll(match[1]);
                else if (round > 0)
                    (dated ? command.datedRoundTripMillis : command.roundTripMillis).push_back(millis);
            }
        }
    }

    const fs::path script = run.configuration / "search.py";
    const fs::path queries = run.configuration / "queries.txt";
    const fs::path result = run.configuration / "search.json";
    std::ofstream(script) << inProcessSearch;
    {
        // The inner block closes the list, and so writes it out, before Python opens it.
        std::ofstream list(queries);
        for (const auto& query : run.queries) list << query << "\n";
    }
    MeasuredProcess python({"python3", script.string(), run.configuration.string(), std::to_string(run.rounds),
                            queries.string(), result.string(), recollDates()},
                           environment, run.configuration / "search.log");
    const auto status = python.wait().exitStatus;
    // With exceptions turned off, a missing or broken result parses to a value that is no object,
    // so it takes the same failure path as a bad exit status.
    const auto json = nlohmann::json::parse(fileText(result), nullptr, false);
    if (status != 0 || !json.is_object()) {
        inProcess.failure = "python3 recoll: " + fileText(run.configuration / "search.log").substr(0, 300);
        return;
    }
    inProcess.engineMillis = json["millis"].get<std::vector<double>>();
    inProcess.datedEngineMillis = json["datedMillis"].get<std::vector<double>>();
    inProcess.hits = json["hits"].get<std::int64_t>();
}

} // namespace bench
