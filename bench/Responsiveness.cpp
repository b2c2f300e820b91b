// responsiveness: how the application's main thread and its quit fare while a
// large folder fills with the window open, and once it has settled.
//
//   responsiveness <corpus folder> [--work=DIR] [--trovix=PROGRAM] [--quit-after=S,S,...] [--verify]
//                  [--folders=N]
//
// One round for each value of --quit-after (default "0,40"), each on fresh
// HOME and XDG folders (TrovixSession): the program starts offscreen (its
// main window exists) with an empty granted folder; once it has settled, the
// folder is chosen in the sidebar (POST /api/v1/folders, as the user picks
// it) and the corpus's documents (docs/ of a `corpus` folder) are copied
// into it side by side, so that the window's list shows them all (with
// --folders=N, N granted folders are dealt the documents in turn and the
// first is chosen), while
//   - a client asks for the window's state (GET /api/v1/ui/state) every
//     100 ms on a connection of its own, and
//   - the main thread's CPU time is read from /proc every 100 ms;
// until the API reports every document done and no work queued. The round
// then waits S seconds, reading the main thread's and the whole process's
// CPU time, and sends SIGTERM. With --verify the program is started again on
// the same folders afterwards and must count every document as done without
// processing any again, and the queries (queries.txt) must return the same
// results (ids, names, snippets, in order) as before the quit.
//
// Figures per round (the machine's load average is printed with them):
//   fill (s)                 from the first copied file to settled
//   main thread, fill (%)    its CPU time over that wall time
//   main thread, worst 1 s   the busiest second of it
//   probe max / p95 (ms)     the window-state requests' round trips while filling
//   listed                   documents in the window's list once settled
//   settled: main (%)        the main thread's CPU time over the S seconds
//   settled: tail, cores     the main thread's and the process's CPU time over
//                            the last 10 s of them
//   quit (s)                 SIGTERM to the end of the process
// See bench/README.md.

#include "BenchStats.hpp"
#include "compare/TrovixSide.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string loadAverage() {
    std::string text = bench::fileText("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

/// CPU seconds the main thread of `pid` has run (its scheduler statistics, in ns).
double mainThreadSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds / 1e9;
}

/// User and system CPU seconds of the whole process, ended threads included.
double processSeconds(int pid) {
    const std::string line = bench::fileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return static_cast<double>(user + system) / ticks;
}

struct Round {
    double quitAfter = 0;
    double fillSeconds = 0;
    double mainFillPercent = 0;
    double mainWorstSecondPercent = 0;
    double probeMaxMillis = 0;
    double probeP95Millis = 0;
    std::size_t probes = 0;
    std::size_t probeFailures = 0;
    std::int64_t listed = -1; ///< the window's list after filling
    double settledMainPercent = 0;
    double settledCores = 0;
    double settledMainTailPercent = 0;
    double quitSeconds = 0;
    int exitStatus = -1;
    std::string verified = "-";
};

/// The window-state requests and the main thread's samples while the folder fills.
class FillWatch {
public:
    FillWatch(const bench::ApiClient& api, int pid) : api(api), pid(pid) {
        prober = std::jthread([this](std::stop_token stop) { probe(stop); });
        sampler = std::jthread([this](std::stop_token stop) { sample(stop); });
    }

    void stop() {
        prober.request_stop();
        sampler.request_stop();
        prober.join();
        sampler.join();
    }

    void fill(Round& round) const {
        if (!millis.empty()) {
            round.probeMaxMillis = *std::max_element(millis.begin(), millis.end());
            round.probeP95Millis = bench::statsOf(millis).p95;
        }
        round.probes = millis.size();
        round.probeFailures = failures;
        for (std::size_t i = 10; i < samples.size(); ++i)
            round.mainWorstSecondPercent = std::max(round.mainWorstSecondPercent,
                                                    100 * (samples[i].cpu - samples[i - 10].cpu) /
                                                        (samples[i].wall - samples[i - 10].wall));
    }

private:
    void probe(std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto started = Clock::now();
            try {
                const auto response = api.get("/api/v1/ui/state");
                millis.push_back(secondsSince(started) * 1000);
                if (response.status != 200) ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100));
        }
    }

    void sample(std::stop_token stop) {
        const auto started = Clock::now();
        while (!stop.stop_requested()) {
            samples.push_back({secondsSince(started), mainThreadSeconds(pid)});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    struct Sample {
        double wall;
        double cpu;
    };
    const bench::ApiClient& api;
    const int pid;
    std::vector<double> millis;   // the prober's alone until stop()
    std::size_t failures = 0;     // likewise
    std::vector<Sample> samples;  // the sampler's alone until stop()
    std::jthread prober;
    std::jthread sampler;
};

/// Copies every file under `from` into the folders of `to` themselves, one
/// folder after the other, each named by its path below `from` with "-" for
/// "/": the window's list of a folder then holds every document of it.
void copyFlat(const fs::path& from, const std::vector<fs::path>& to) {
    std::size_t next = 0;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        std::string name = fs::relative(entry.path(), from).string();
        std::replace(name.begin(), name.end(), '/', '-');
        fs::copy_file(entry.path(), to[next++ % to.size()] / name);
    }
}

/// The results (ids, names, snippets, in their order) each query returns,
/// in the order of `queries`. The total count is left out: it is an
/// estimate beyond the first few thousand hits.
std::vector<std::string> answersOf(const bench::ApiClient& api, const std::vector<std::string>& queries,
                                   const std::vector<fs::path>& folders) {
    nlohmann::json searched = nlohmann::json::array();
    for (const auto& folder : folders) searched.push_back(folder.string());
    std::vector<std::string> answers;
    for (const auto& query : queries) {
        const auto body = nlohmann::json::parse(
            api.post("/api/v1/search", {{"query", query}, {"folders", searched}, {"limit", 50}}).body, nullptr,
            false);
        answers.push_back(body.is_object() && body.contains("results") ? body["results"].dump() : "no answer");
    }
    return answers;
}

Round runRound(const fs::path& program, const fs::path& corpus, const fs::path& place, std::int64_t documents,
               double quitAfter, const std::vector<std::string>& queries, bool verify, int folderCount) {
    Round round;
    round.quitAfter = quitAfter;
    const fs::path home = place / "home";
    fs::remove_all(place);
    std::vector<fs::path> folders;
    for (int i = 0; i < folderCount; ++i) {
        folders.push_back(place / (folderCount == 1 ? std::string("folder") : "folder-" + std::to_string(i)));
        fs::create_directories(folders.back());
    }
    const fs::path& folder = folders.front();
    std::vector<std::string> answersBefore;
    {
        bench::TrovixSession session(program, home, folders);
        auto& process = session.program();
        const int pid = process.processId();
        const auto& api = session.api();
        session.waitUntilSettled(0);
        session.poll([&] { return api.get("/api/v1/ui/state").status == 200; }, "the window");
        // As a user who picks the folder in the sidebar: the list shows it while it fills.
        if (api.post("/api/v1/folders", {{"path", folder.string()}}).status != 201)
            throw std::runtime_error("the folder could not be chosen");

        FillWatch watch(api, pid);
        const double mainBefore = mainThreadSeconds(pid);
        const auto filling = Clock::now();
        copyFlat(corpus / "docs", folders);
        session.waitUntilSettled(documents);
        round.fillSeconds = secondsSince(filling);
        round.mainFillPercent = 100 * (mainThreadSeconds(pid) - mainBefore) / round.fillSeconds;
        watch.stop();
        watch.fill(round);
        const auto state = nlohmann::json::parse(api.get("/api/v1/ui/state").body, nullptr, false);
        round.listed = state.is_object() ? state.value("item_count", std::int64_t{-1}) : -1;
        if (verify) answersBefore = answersOf(api, queries, folders);

        const auto settledAt = Clock::now();
        const double mainSettled = mainThreadSeconds(pid);
        const double tail = std::min(10.0, quitAfter);
        std::this_thread::sleep_until(settledAt + std::chrono::duration<double>(quitAfter - tail));
        const double processTail = processSeconds(pid);
        const double mainTail = mainThreadSeconds(pid);
        std::this_thread::sleep_until(settledAt + std::chrono::duration<double>(quitAfter));
        if (quitAfter > 0) {
            round.settledMainPercent = 100 * (mainThreadSeconds(pid) - mainSettled) / quitAfter;
            round.settledCores = (processSeconds(pid) - processTail) / tail;
            round.settledMainTailPercent = 100 * (mainThreadSeconds(pid) - mainTail) / tail;
        }
        const auto quitting = Clock::now();
        process.signal(SIGTERM);
        round.exitStatus = process.wait().exitStatus;
        round.quitSeconds = secondsSince(quitting);
    }
    if (!verify) return round;
    bench::TrovixSession again(program, home, bench::TrovixSession::Again{});
    again.waitUntilSettled(documents);
    const auto stats = nlohmann::json::parse(again.api().get("/api/v1/processing/stats").body, nullptr, false);
    const bool sameCount = stats.is_object() && stats.value("total_documents", std::int64_t{-1}) == documents;
    // Right after a start the names of some documents are not searchable yet
    // (a hit on the name alone is missing for a moment): the answers are taken
    // once two rounds a second apart agree.
    auto answersAfter = answersOf(again.api(), queries, folders);
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto next = answersOf(again.api(), queries, folders);
        if (std::exchange(answersAfter, std::move(next)) == answersAfter) break;
    }
    const bool sameHits = answersAfter == answersBefore;
    for (std::size_t i = 0; i < queries.size() && i < answersBefore.size() && i < answersAfter.size(); ++i)
        if (answersBefore[i] != answersAfter[i])
        {
            std::ofstream(place / ("answer-" + std::to_string(i) + "-before.json")) << answersBefore[i];
            std::ofstream(place / ("answer-" + std::to_string(i) + "-after.json")) << answersAfter[i];
            std::fprintf(stderr, "responsiveness: \"%s\" answers otherwise after the quit (see %s)\n",
                         queries[i].c_str(), place.c_str());
        }
    round.verified = sameCount && sameHits ? "same" : sameCount ? "HITS DIFFER" : "COUNT DIFFERS";
    again.program().signal(SIGTERM);
    again.program().wait();
    return round;
}

} // namespace

int main(int argc, char** argv) {
    fs::path corpus, work;
    fs::path program = TROVIX_PROGRAM;
    std::vector<double> quitAfter;
    bool verify = false;
    int folders = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--work=", 0) == 0) {
            work = argument.substr(7);
        } else if (argument.rfind("--trovix=", 0) == 0) {
            program = argument.substr(9);
        } else if (argument.rfind("--quit-after=", 0) == 0) {
            std::istringstream values(argument.substr(13));
            for (std::string value; std::getline(values, value, ',');) quitAfter.push_back(std::stod(value));
        } else if (argument == "--verify") {
            verify = true;
        } else if (argument.rfind("--folders=", 0) == 0) {
            folders = std::max(1, std::stoi(argument.substr(10)));
        } else if (argument.starts_with("-") || !corpus.empty()) {
            corpus.clear();
            break;
        } else {
            corpus = argument;
        }
    }
    const auto manifest = nlohmann::json::parse(bench::fileText(corpus / "corpus.json"), nullptr, false);
    if (corpus.empty() || !manifest.is_object()) {
        std::fprintf(stderr, "usage: responsiveness <corpus folder> [--work=DIR] [--trovix=PROGRAM] "
                             "[--quit-after=S,S,...] [--verify] [--folders=N]\n");
        return 2;
    }
    if (quitAfter.empty()) quitAfter = {0, 40};
    corpus = fs::absolute(corpus);
    work = fs::absolute(work.empty() ? corpus / "work" : work);
    std::int64_t documents = 0;
    for (const char* kind : {"texts", "notes", "pdfs", "scans"}) documents += manifest.value(kind, std::int64_t{0});
    std::vector<std::string> queries;
    {
        std::istringstream lines(bench::fileText(corpus / "queries.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) queries.push_back(line);
    }

    std::printf("Corpus %s: %lld documents; %u cores\n", corpus.c_str(), static_cast<long long>(documents),
                std::thread::hardware_concurrency());
    std::printf("%-6s %7s %7s %7s %8s %8s %7s %7s %7s %7s %7s %6s %5s %s\n", "quit@", "fill s", "main %", "worst%",
                "probe≤ms", "p95 ms", "listed", "set.m%", "tail m%", "cores", "quit s", "exit", "load", "reopened");
    for (std::size_t i = 0; i < quitAfter.size(); ++i) {
        const std::string load = loadAverage();
        try {
            const Round r = runRound(program, corpus, work / ("round-" + std::to_string(i)), documents, quitAfter[i],
                                     queries, verify, folders);
            std::printf("%-6.0f %7.1f %7.1f %7.1f %8.0f %8.0f %7lld %7.2f %7.2f %7.3f %7.2f %6d %5s %s", r.quitAfter,
                        r.fillSeconds, r.mainFillPercent, r.mainWorstSecondPercent, r.probeMaxMillis,
                        r.probeP95Millis, static_cast<long long>(r.listed), r.settledMainPercent,
                        r.settledMainTailPercent, r.settledCores, r.quitSeconds, r.exitStatus,
                        load.substr(0, load.find(' ')).c_str(), r.verified.c_str());
            if (r.probeFailures > 0) std::printf("  (%zu of %zu probes failed)", r.probeFailures, r.probes);
            std::printf("\n");
        } catch (const std::exception& error) {
            std::printf("round %zu: %s\n", i, error.what());
        }
        std::fflush(stdout);
    }
    std::printf("load average (1, 5, 15 min) at the end: %s\n", loadAverage().c_str());
    return 0;
}
