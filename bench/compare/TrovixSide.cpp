/*
 * Runs Trovix in a home folder of its own and measures it from outside, through its HTTP API, its
 * process counters and the files it leaves. A TrovixSession first points this process's HOME and
 * XDG variables at that home, so that platform::paths and the settings and bookmark code here use
 * the same places as the program; this must happen before any of those paths is asked for. It then
 * starts the program, waits for the API token and creates the client. runTrovix() goes through a
 * filling session, an optional timed restart and an idle session, one after the other on the same
 * home.
 */
#include "TrovixSide.hpp"

#include "Platform/Http/HttpClient.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

/// The API token the program keeps in its secret store; empty while there is none.
std::string storedApiToken(const fs::path& secrets) {
    // Follows two nested keys, so {"software.velmar.trovix.apiserver.token": {"api": "abc"}} gives
    // "abc". A file that is missing or not yet complete JSON gives an empty string, which start()
    // takes as a reason to ask again.
    const auto store = nlohmann::json::parse(fileText(secrets), nullptr, false);
    const auto* token = store.is_object() ? &store : nullptr;
    for (const char* key : {"software.velmar.trovix.apiserver.token", "api"}) {
        if (!token || !token->is_object() || !token->contains(key)) return {};
        token = &(*token)[key];
    }
    return token->is_string() ? token->get<std::string>() : std::string();
}

/// Fresh HOME and XDG folders under `home`, set in this process too (the
/// settings and bookmark written here land where the program reads them).
std::map<std::string, std::string> homeEnvironment(const fs::path& home) {
    std::map<std::string, std::string> environment = {{"HOME", home / "home"},
                                                      {"XDG_CONFIG_HOME", home / "home/.config"},
                                                      {"XDG_DATA_HOME", home / "home/.local/share"},
                                                      {"XDG_STATE_HOME", home / "home/.local/state"},
                                                      {"XDG_CACHE_HOME", home / "home/.cache"},
                                                      {"XDG_RUNTIME_DIR", home / "runtime"}};
    for (const auto& [name, value] : environment) {
        fs::create_directories(value);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Replaces the mode with owner-only access, as the XDG base directory specification demands of
    // the runtime folder.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    return environment;
}

nlohmann::json folderList(const std::vector<fs::path>& folders) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& folder : folders) list.push_back(folder.string());
    return list;
}

} // namespace

void writeOneFile(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // One check covers opening, writing and flushing, because a stream that failed earlier is
    // still in a failed state here.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

platform::http::Response ApiClient::send(const std::string& method, const std::string& target,
                                         std::string body) const {
    platform::http::Request request;
    request.method = method;
    request.url = base + target;
    request.headers = {{"Authorization", "Bearer " + token}};
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body.emplace_back(std::move(body));
    }
    request.timeoutSeconds = 120;
    return platform::http::send(request);
}

// Needs enough documents known, enough of them in a final state, and no processing under way.
// Failed, unsupported and locked documents count as done, or one of them would hold up the wait
// until patience runs out: for 10 documents, 7 completed, 2 in error and 1 locked are enough. An
// answer that isn't a JSON object means not settled, but a transport error passes through to the
// caller.
bool settled(const ApiClient& api, std::int64_t documents) {
    const auto stats = nlohmann::json::parse(api.get("/api/v1/processing/stats").body, nullptr, false);
    if (!stats.is_object() || stats.value("total_documents", std::int64_t{-1}) < documents) return false;
    std::int64_t done = 0;
    for (const char* state : {"completed", "error", "not_supported", "pdf_locked"})
        if (stats["by_state"].contains(state)) done += stats["by_state"][state].get<std::int64_t>();
    if (done < documents) return false;
    const auto progress = nlohmann::json::parse(api.get("/api/v1/processing/progress").body, nullptr, false);
    // A missing is_processing is taken as true, so an incomplete answer can't end the wait early.
    return progress.is_object() && progress.value("is_processing", true) == false;
}

namespace {

/// An answer to compare with another: the body without its duration.
std::string comparableAnswer(const std::string& body) {
    // The duration differs from one request to the next and would make equal results look
    // different. Objects are dumped with their keys sorted, so the order in which the program
    // sends them doesn't matter.
    auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return {};
    answer.erase("duration_ms");
    return answer.dump();
}

nlohmann::json searchRequest(const TrovixRun& run, const std::string& query) {
    return {{"query", query}, {"folders", folderList(run.folders)}, {"limit", 50}};
}

void search(const ApiClient& api, const TrovixRun& run, SearchFigures& figures) {
    std::ofstream answers;
    if (!run.answers.empty()) answers.open(run.answers);
    // Round 0 isn't timed: it adds up the hits of the undated queries and writes their answers
    // out. The later rounds record both the round trip seen here and the duration the program
    // reports itself.
    for (int round = 0; round <= run.rounds; ++round) {
        for (const auto& query : run.queries) {
            for (const bool dated : {false, true}) {
                auto request = searchRequest(run, query);
                if (dated)
                    request["date_filter"] = {{"field", "modified"}, {"from", datedRange.from}, {"to", datedRange.to}};
                const auto started = Clock::now();
                const auto response = api.post("/api/v1/search", request);
                // Read before the body is parsed, so parsing the JSON here isn't charged to the
                // program.
                const double millis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                const auto body = nlohmann::json::parse(response.body, nullptr, false);
                if (response.status != 200 || !body.is_object()) {
                    figures.failure = "HTTP " + std::to_string(response.status) + " " + response.body.substr(0, 200);
                    return;
                }
                if (round == 0) {
                    if (dated) continue;
                    figures.hits += body.value("total_count", std::int64_t{0});
                    if (answers) {
                        auto answer = body;
                        answer.erase("duration_ms");
                        answers << query << "\t" << answer.dump() << "\n";
                    }
                    continue;
                }
                (dated ? figures.datedRoundTripMillis : figures.roundTripMillis).push_back(millis);
                (dated ? figures.datedEngineMillis : figures.engineMillis).push_back(body.value("duration_ms", 0.0));
            }
        }
    }
}

/// Waits until the program has gone quiet: under 0.05 s of CPU time (and,
/// `noWrites`, nothing written) in `window`, looked at until `most` seconds
/// after its start.
void waitUntilQuiet(MeasuredProcess& program, std::chrono::seconds window, double most, bool noWrites) {
    // Each window is compared with its own start, not with the first reading: CPU times of 10.00,
    // 10.40 and 10.42 s end the wait after the second window. The time limit is looked at only
    // between windows, so the wait can run past it by up to one window, and the caller isn't told
    // which of the two ended it.
    for (double before = program.cpuSecondsSoFar(); program.elapsed() < most;) {
        const std::uint64_t written = program.writtenBytesSoFar();
        std::this_thread::sleep_for(window);
        const double now = program.cpuSecondsSoFar();
        if (now - before < 0.05 && (!noWrites || program.writtenBytesSoFar() == written)) break;
        before = now;
    }
}

} // namespace

TrovixSession::TrovixSession(const fs::path& program, const fs::path& home, const std::vector<fs::path>& folders,
                             SessionLimits limits)
    : limits(limits) {
    fs::remove_all(home);
    // Has to come before the first use of platform::paths below, since it sets the variables that
    // lead the settings and bookmarks into the new home.
    auto environment = homeEnvironment(home);
    const std::uint16_t port = testsupport::freeLoopbackPort();
    fs::create_directories(platform::paths::configDir());
    std::ofstream(platform::paths::settingsFile())
        << nlohmann::json{{trovix::SettingsKeys::apiServerEnabledKey, true},
                          {trovix::SettingsKeys::apiServerPortKey, port},
                          {trovix::SettingsKeys::apiServerAllowLanKey, false}}
               .dump();
    for (const auto& folder : folders)
        if (!trovix::SecurityBookmarks().saveBookmark(folder))
            throw std::runtime_error("cannot grant " + folder.string());
    start(program, home, std::move(environment), port);
}

// Continues on the home an earlier session left: nothing is removed, and the port comes from the
// settings file that session wrote. Without that file there is no index to start on, so it throws.
TrovixSession::TrovixSession(const fs::path& program, const fs::path& home, Again) {
    auto environment = homeEnvironment(home);
    const auto settings = nlohmann::json::parse(fileText(platform::paths::settingsFile()), nullptr, false);
    if (!settings.is_object() || !settings.contains(trovix::SettingsKeys::apiServerPortKey))
        throw std::runtime_error("no earlier run in " + home.string());
    start(program, home, std::move(environment), settings[trovix::SettingsKeys::apiServerPortKey].get<std::uint16_t>());
}

void TrovixSession::start(const fs::path& program, const fs::path& home, std::map<std::string, std::string> environment,
                          std::uint16_t port) {
    log = home / "trovix.log";
    // merge() adds only the names that aren't there yet, so the HOME and XDG values of the session
    // win over those of the base environment.
    environment.merge(baseEnvironment());
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["OMP_THREAD_LIMIT"] = "1";
    // The update check at launch meets a proxy that refuses at once: nothing
    // leaves the machine.
    environment["https_proxy"] = environment["HTTPS_PROXY"] = "http://127.0.0.1:9";
    // Keeps requests to the local machine away from the refusing proxy set above.
    environment["no_proxy"] = "127.0.0.1,localhost";
    process.emplace(std::vector<std::string>{program.string()}, environment, log, limits.addressSpaceBytes);
    std::string token;
    // The client needs the token, so it is created only once the secrets file holds one. On a
    // later start the token of the earlier run may be found at once, before the program listens;
    // that is why callers that come early treat a transport error as "not yet".
    poll([&] { return !(token = storedApiToken(platform::paths::secretsFile())).empty(); }, "API token");
    client.emplace(port, token);
}

// Tries the condition every 50 ms and throws when the program ends or patience runs out. Patience
// counts from the start of the program, not from this call, so successive waits share it: with 600
// s, a wait that ends at 500 s leaves 100 s for the next. An exception from the condition itself
// goes on to the caller.
void TrovixSession::poll(const std::function<bool()>& condition, const char* what) {
    while (!condition()) {
        if (!process->running())
            throw std::runtime_error(std::string("trovix ended while waiting for ") + what + ", see " + log.string());
        if (process->elapsed() > limits.patienceSeconds)
            throw std::runtime_error(std::string("trovix: no ") + what + " in " +
                                     std::to_string(static_cast<int>(limits.patienceSeconds)) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TrovixSession::waitUntilSettled(std::int64_t documents) {
    poll(
        [&] {
            try {
                return settled(*client, documents);
            } catch (const platform::http::TransportError&) {
                return false; // not listening yet
            }
        },
        "settled processing");
}

void TrovixSession::waitForHits(std::string_view word, const std::vector<fs::path>& folders, std::int64_t hits) {
    // One result is enough because only the total count is compared.
    const nlohmann::json body = {{"query", word}, {"folders", folderList(folders)}, {"limit", 1}};
    poll(
        [&] {
            const auto answer = nlohmann::json::parse(client->post("/api/v1/search", body).body, nullptr, false);
            // The default of -1 keeps an answer without a count from passing for 0 hits, the
            // number awaited after the removal.
            return answer.is_object() && answer.value("total_count", std::int64_t{-1}) == hits;
        },
        "the small file's hits");
}

void TrovixSession::waitUntilStoresSettled() {
    // A folder settles 10 to 12 s after its last report; a change that makes
    // none (a removal) leaves its log for the quit.
    constexpr auto quiet = std::chrono::seconds(3);
    constexpr auto longerThanSettling = std::chrono::seconds(20);
    // Any growth of the written bytes restarts the clock. If the last write was at 100 s, the wait
    // ends at about 103 s when no "-wal" file takes up space, and otherwise at about 120 s.
    std::uint64_t written = process->writtenBytesSoFar();
    auto unchangedSince = Clock::now();
    poll(
        [&] {
            if (const auto now = process->writtenBytesSoFar(); now != written) {
                written = now;
                unchangedSince = Clock::now();
                return false;
            }
            const auto unchanged = Clock::now() - unchangedSince;
            return unchanged >= longerThanSettling ||
                   (unchanged >= quiet && diskUsage(platform::paths::dataRoot(), "-wal") == 0);
        },
        "settled stores");
}

namespace {

/// The writes of the merge after the fill and of the small file's three
/// steps, each until the stores have settled again.
WriteFigures measureWrites(TrovixSession& session, const TrovixRun& run, std::uint64_t writtenWhenSettled) {
    WriteFigures writes;
    writes.fill = writtenWhenSettled;
    std::uint64_t before = writtenWhenSettled;
    // Charges a step with the bytes written since the previous step had settled. If the counter
    // reads 100 after the fill, 160 after the merge and 165 after the addition, the merge gets 60
    // and the addition 5.
    const auto settle = [&](std::uint64_t& figure) {
        session.waitUntilStoresSettled();
        const std::uint64_t now = session.program().writtenBytesSoFar();
        figure = now - before;
        before = now;
    };
    // Comes before the small file is written, so that late writes from the fill don't end up in
    // the figure for the addition.
    settle(writes.merge);
    writeOneFile(run.oneFile, oneFileAdded.text);
    // The hit shows that the program has taken the change in. Settling alone could end in the
    // quiet before the program notices the file, and the step would seem to cost nothing.
    session.waitForHits(oneFileAdded.word, run.folders, 1);
    settle(writes.added);
    writeOneFile(run.oneFile, oneFileChanged.text);
    session.waitForHits(oneFileChanged.word, run.folders, 1);
    settle(writes.changed);
    fs::remove(run.oneFile);
    session.waitForHits(oneFileChanged.word, run.folders, 0);
    settle(writes.removed);
    return writes;
}

} // namespace

/// The start on the index the first session left, until `rightAnswer` comes
/// for `query` and then until the program is idle.
StartFigures measureStart(const TrovixRun& run, const std::string& query, const std::string& rightAnswer) {
    StartFigures figures;
    TrovixSession session(run.program, run.home, TrovixSession::Again{});
    auto& program = session.program();
    const auto request = searchRequest(run, query);
    bool answering = false;
    session.poll(
        [&] {
            try {
                const auto response = session.api().post("/api/v1/search", request);
                // Set once, at the first answer of whatever status. The right answer may come
                // later, when the index is ready.
                if (!answering) figures.apiSeconds = program.elapsed();
                answering = true;
                return response.status == 200 && comparableAnswer(response.body) == rightAnswer;
            } catch (const platform::http::TransportError&) {
                return false; // not listening yet
            }
        },
        "the right answer after the start");
    figures.rightAnswerSeconds = program.elapsed();
    figures.cpuSecondsAtRightAnswer = program.cpuSecondsSoFar();
    // Idle: under 0.05 s of CPU time in 2 s, looked at for at most two minutes.
    waitUntilQuiet(program, std::chrono::seconds(2), 120, false);
    figures.idleSeconds = program.elapsed();
    figures.cpuSeconds = program.cpuSecondsSoFar();
    // The memory figures are read before the signal, while the process still exists and before
    // quitting can change them.
    figures.residentBytes = program.residentBytesNow();
    figures.peakBytes = program.sampledPeak();
    program.signal(SIGTERM);
    program.wait();
    return figures;
}

IndexFigures runTrovix(const TrovixRun& run, SearchFigures* searchFigures) {
    TrovixSession session(run.program, run.home, run.folders);
    session.waitUntilSettled(run.documents);
    auto& program = session.program();
    const auto& api = session.api();

    IndexFigures figures;
    // Seconds since the program was started, so its launch is included. This and the next two
    // figures are read before the searches and the small file add to the counters.
    figures.seconds = program.elapsed();
    figures.indexingCpuSeconds = program.cpuSecondsSoFar();
    const std::uint64_t writtenWhenSettled = program.writtenBytesSoFar();
    if (searchFigures && !run.searchSettled) search(api, run, *searchFigures);
    if (!run.oneFile.empty()) figures.writes = measureWrites(session, run, writtenWhenSettled);
    // The answer the start must give again: the index as this session leaves it.
    std::string rightAnswer;
    if (searchFigures && !run.queries.empty())
        rightAnswer = comparableAnswer(api.post("/api/v1/search", searchRequest(run, run.queries.front())).body);
    const double quitStarted = program.elapsed();
    program.signal(SIGTERM);
    // The program must have ended before the next session, which uses the same home and port.
    // These figures cover the whole session, including the searches and small-file steps it ran.
    figures.process = program.wait();
    figures.quitSeconds = program.elapsed() - quitStarted;
    // Measured after the quit, so the sizes are those the program leaves behind, including any
    // "-wal" files it didn't fold in.
    figures.indexBytes = diskUsage(platform::paths::applicationSupportDir());
    figures.logBytes = diskUsage(platform::paths::applicationSupportDir(), "-wal");
    figures.pictureBytes = diskUsage(platform::paths::applicationSupportDir(), ".png");
    if (!rightAnswer.empty()) {
        try {
            figures.start = measureStart(run, run.queries.front(), rightAnswer);
        } catch (const std::exception& error) {
            // A failed restart is kept as text in its figures, so the indexing results survive and
            // the idle session still runs.
            figures.start = StartFigures{.failure = error.what()};
        }
    }

    // What the index costs while nothing happens: a start that finds every
    // document as it left it, then idle.
    TrovixSession again(run.program, run.home, TrovixSession::Again{});
    again.waitUntilSettled(run.documents);
    if (searchFigures && run.searchSettled) {
        // Quiet for longer than a folder waits before it merges its index.
        waitUntilQuiet(again.program(), std::chrono::seconds(15), 600, true);
        search(again.api(), run, *searchFigures);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double idleQuitStarted = again.program().elapsed();
    again.program().signal(SIGTERM);
    // Takes the program's own peak without its descendants, over this whole session: the start,
    // the searches if they ran here, and the idle time.
    figures.idlePeakBytes = again.program().wait().programPeakBytes;
    figures.idleQuitSeconds = again.program().elapsed() - idleQuitStarted;
    return figures;
}

} // namespace bench
