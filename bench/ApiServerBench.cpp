// A bounded load on the API server over loopback: 200 clients at once for
// 10 s, a mix of valid requests,
// slow clients that trickle their head until the server gives up on them, and
// malformed or refused requests, while one more client asks GET /api/v1/health
// every 20 ms and times the answers. Afterwards every connection must be gone
// and the process must have as many descriptors and threads as before.
//
// Run build/bench/ApiServerBench; TROVIX_BENCH_LOAD_MS shortens the 10 s of
// both load runs (the CTest smoke run: 4 s, still past the head deadline that
// cuts the slow clients). The counters are the figures:
//   health_p50_ms, health_p99_ms, health_max_ms   latency of the health checks
//   health_failed                                 health checks without a 200
//   requests                                      answers received by the valid and malformed clients
//   slow_cut                                      slow clients the server disconnected
//   fd_delta, thread_delta                        left over after the run (0 = no leak)
//
// healthUnderQueryFlood: 20 clients send searches with a 1 MiB query, one
// after another, for 10 s, while one more client asks GET /api/v1/health every
// 20 ms: the same health figures, and
//   queries, query_status                         searches answered, and the status of the last
//
// trickledHeads/<target>: 16 clients without the token each send a head that
// announces a body of 16 MiB, and one byte of it, then one byte a second, to
//   0  GET /api/v1/health (a route that needs no token and reads no body)
//   1  POST /api/v1/health (a method the path doesn't serve)
//   2  POST /api/v1/search (a route that needs the token)
// while one authorised search is sent:
//   search_status, search_ms                      its answer and how long it took
//   trickling_answered                            trickling clients answered before it
//
// idleConnections: as many connections as the server holds (256) send half a
// head and then nothing; then one authorised search: search_status, search_ms.
//
// churningFlood/<peers>: that many clients without the token (1000;
// TROVIX_BENCH_FLOOD_PEERS for the smoke run) open a connection, send nothing
// and open the next as soon as the server closes it, for the load run's
// duration, while 4 honest clients send authorised requests whose head goes
// in one write and 4 whose head goes in two writes 5 ms apart:
//   flood_per_second                              connections the flood opened a second
//   honest_ok, honest_busy                        honest requests answered 200, and 503 (with Retry-After)
//   honest_cut                                    honest requests closed without an answer (the goal: 0)
//
// longQuery/<bytes>: one search with a query of 224 KB and of 2 MiB, over HTTP
// (http_ms, status) and the engine's own check of it (engine_ms,
// search::validationMessage, which every search runs first).
//
// parallelUploads/<kind>/<clients>/<MiB>: that many clients at once each send
// a body of that size to one upload route, from one buffer the bench holds
// before the baseline is taken, and the server's memory is watched:
//   documents  POST /api/v1/documents/upload of "<n>.txt" into a searchable folder
//   refused    the same with "<n>.bin", a type the index doesn't handle
//   mail       POST /api/v1/mail/attachments of "<n>.pdf"
// The counters:
//   peak_rss_above_idle_mb                        the process's peak resident memory above the idle server
//   peak_heap_above_idle_mb                       bytes allocated at the peak above idle
//   accepted, refused                             answers 201, and answers other than 201
//   status_<code>                                 how many answers had that status
// TROVIX_BENCH_UPLOAD_MIB caps the size (the CTest smoke run: 2 MiB).
//
// base64Content decodes what upload_document receives: 8 MiB of file bytes
// as base64 in lines of 76 (valid), and 10 MiB (14 MiB of base64) with one
// bad byte at its start or its end (refused). The counters:
//   bytes_per_second                              input decoded or refused per second
//   peak_per_input_byte                           bytes allocated at the peak per input byte
#include "BenchApiServer.hpp"
#include "BenchStats.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/search/QueryValidation.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using trovix::api::ApiServer;

std::int64_t entries(const char* folder) {
    std::filesystem::directory_iterator listing(folder);
    return std::distance(begin(listing), end(listing));
}

/// One request on a new connection; true when an answer came back.
bool exchange(std::uint16_t port, const std::string& request, int* status = nullptr) {
    try {
        const auto response = testsupport::rawHttpExchange(port, request);
        if (status) *status = response.status;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct HealthChecks {
    std::vector<double> latencies; // ms
    std::int64_t failed = 0;
};

/// Asks GET /api/v1/health every 20 ms until `end`, timing each answer.
HealthChecks pollHealth(std::uint16_t port, steady_clock::time_point end) {
    HealthChecks checks;
    const std::string health = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    while (steady_clock::now() < end) {
        const auto start = steady_clock::now();
        int status = 0;
        if (!exchange(port, health, &status) || status != 200) ++checks.failed;
        checks.latencies.push_back(duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0);
        std::this_thread::sleep_until(start + milliseconds(20));
    }
    return checks;
}

/// The health figures of a run: percentiles by nearest rank (with few checks
/// p99 is the slowest one), the slowest, how many and how many failed.
void reportHealth(benchmark::State& state, HealthChecks checks) {
    auto& latencies = checks.latencies;
    const std::int64_t failed = checks.failed;
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        if (latencies.empty()) return 0.0;
        const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(latencies.size())));
        return latencies[std::max<std::size_t>(rank, 1) - 1];
    };
    state.counters["health_p50_ms"] = percentile(0.5);
    state.counters["health_p99_ms"] = percentile(0.99);
    state.counters["health_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["health_checks"] = static_cast<double>(latencies.size());
    state.counters["health_failed"] = static_cast<double>(failed);
}

/// What a server of the bench works with: its own home, settings, token,
/// collector and folder registry (without folders).
struct BenchServer {
    testsupport::TempHome home;
    bench::ApiServerSetup api;
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();

    trovix::api::ApiServerOptions options() { return api.options(*registry); }
    std::unique_ptr<ApiServer> start() {
        auto server = std::make_unique<ApiServer>(options());
        server->start();
        return server;
    }

    /// A search for `query` in a folder of its own: the query is read before
    /// the search finds nothing.
    std::string search(const std::string& query) const {
        return api.searchRequest({{"query", query}, {"folders", {"/bench/Belege"}}});
    }
};

/// The duration of a load run in milliseconds: 10 s unless TROVIX_BENCH_LOAD_MS says otherwise.
void loadDuration(benchmark::internal::Benchmark* run) {
    run->Arg(bench::positiveEnv("TROVIX_BENCH_LOAD_MS", 10000));
}

void mixedLoad(benchmark::State& state) {
    const auto duration = milliseconds(state.range(0));
    constexpr int clients = 200;

    BenchServer bench;
    const std::string& token = bench.api.token;
    auto makeOptions = [&] {
        auto options = bench.options();
        // Short read limits, so that the slow clients meet them within the run.
        options.limits.idleTimeout = seconds(2);
        options.limits.headDeadline = seconds(3);
        return options;
    };
    { // One server's whole life first, so that what lives for the process (the
      // shared scheduler, the log file and its writer, the main queue, the
      // registry's task manager that /status creates) exists before the
      // baseline is taken.
        ApiServer warmUp(makeOptions());
        warmUp.start();
        exchange(warmUp.actualPort(), "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                          token + "\r\n\r\n");
    }
    const std::int64_t fdsBefore = entries("/proc/self/fd");
    const std::int64_t threadsBefore = entries("/proc/self/task");

    for (auto _ : state) {
        auto server = std::make_unique<ApiServer>(makeOptions());
        server->start();
        const std::uint16_t port = server->actualPort();
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        const std::string bearer = "Authorization: Bearer " + token + "\r\n";

        const auto end = steady_clock::now() + duration;
        std::atomic<std::int64_t> answers{0};
        std::atomic<std::int64_t> slowCut{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < clients; ++w) {
            workers.emplace_back([&, w] {
                const int role = w % 10;
                for (int round = 0; steady_clock::now() < end; ++round) {
                    if (role < 6) { // valid requests
                        static const char* targets[] = {"/api/v1/health", "/api/v1/info", "/api/v1/status",
                                                        "/api/v1/diagnostics/events?limit=5"};
                        const std::string request = "GET " + std::string(targets[round % 4]) + " HTTP/1.1\r\n" + host +
                                                    bearer + "\r\n";
                        if (exchange(port, request)) ++answers;
                    } else if (role < 8) { // slow: trickle a head until the server gives up
                        try {
                            testsupport::RawHttpConnection slow(port);
                            slow.send("GET /api/v1/health HTTP/1.1\r\n" + host);
                            while (steady_clock::now() < end && slow.send("X")) {
                                slow.readUntil("never", milliseconds(300));
                                if (slow.closedByServer()) {
                                    ++slowCut;
                                    break;
                                }
                            }
                        } catch (const std::exception&) {
                        }
                    } else { // malformed or refused
                        static const std::string bad[] = {
                            "garbage\r\n\r\n",
                            "GET /api/v1/health HTTP/1.1\r\n" + std::string(70000, 'x'),
                            "POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
                            "POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                            "GET /api/v1/health HTTP/1.1\r\nHost: evil.example\r\n\r\n",
                            "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                        };
                        if (exchange(port, bad[round % 6])) ++answers;
                    }
                }
            });
        }

        HealthChecks checks = pollHealth(port, end);
        for (auto& worker : workers) worker.join();

        // Every connection ends; then the server goes.
        const auto until = steady_clock::now() + seconds(30);
        while (server->openConnections() != 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
        state.counters["open_after"] = static_cast<double>(server->openConnections());
        server.reset();

        reportHealth(state, std::move(checks));
        state.counters["requests"] = static_cast<double>(answers.load());
        state.counters["slow_cut"] = static_cast<double>(slowCut.load());
    }
    state.counters["fd_delta"] = static_cast<double>(entries("/proc/self/fd") - fdsBefore);
    state.counters["thread_delta"] = static_cast<double>(entries("/proc/self/task") - threadsBefore);
}
BENCHMARK(mixedLoad)->Apply(loadDuration)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// Waits until `server` holds `count` connections (at most 10 s).
void awaitOpenConnections(const ApiServer& server, std::size_t count) {
    const auto until = steady_clock::now() + seconds(10);
    while (server.openConnections() < count && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
}

/// One authorised search on a new connection: its status and milliseconds.
void timeSearch(benchmark::State& state, const BenchServer& bench, std::uint16_t port) {
    const auto start = steady_clock::now();
    int status = 0;
    exchange(port, bench.search("rechnung"), &status);
    state.counters["search_ms"] = duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0;
    state.counters["search_status"] = status;
}

void trickledHeads(benchmark::State& state) {
    static const char* targets[] = {"GET /api/v1/health", "POST /api/v1/health", "POST /api/v1/search"};
    const std::string head = std::string(targets[state.range(0)]) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 16777216\r\n\r\nx";
    constexpr int clients = 16;
    for (auto _ : state) {
        BenchServer bench;
        const auto server = bench.start();
        const std::uint16_t port = server->actualPort();
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> trickling;
        for (int c = 0; c < clients; ++c)
            trickling.emplace_back([&] {
                try {
                    testsupport::RawHttpConnection connection(port);
                    bool sent = connection.send(head);
                    ++started;
                    while (sent && !stop) {
                        if (connection.readUntil("HTTP/1.1 ", seconds(1)).find("HTTP/1.1 ") != std::string::npos) {
                            ++answered;
                            return;
                        }
                        sent = connection.send("x");
                    }
                } catch (const std::exception&) {
                }
            });
        while (started < clients) std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(200));
        const int answeredBefore = answered.load();
        timeSearch(state, bench, port);
        state.counters["trickling_answered"] = answeredBefore;
        stop = true;
        for (auto& thread : trickling) thread.join();
    }
}
BENCHMARK(trickledHeads)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void idleConnections(benchmark::State& state) {
    for (auto _ : state) {
        BenchServer bench;
        const auto server = bench.start();
        const std::uint16_t port = server->actualPort();
        const std::size_t held = bench.options().limits.maxConnections;
        std::vector<std::unique_ptr<testsupport::RawHttpConnection>> idle;
        for (std::size_t c = 0; c < held; ++c) {
            idle.push_back(std::make_unique<testsupport::RawHttpConnection>(port));
            idle.back()->send("GET /api/v1/health HTTP/1.1\r\n");
        }
        awaitOpenConnections(*server, held);
        timeSearch(state, bench, port);
    }
}
BENCHMARK(idleConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void churningFlood(benchmark::State& state) {
    const auto duration = milliseconds(bench::positiveEnv("TROVIX_BENCH_LOAD_MS", 10000));
    const int peers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BenchServer bench;
        const auto server = bench.start();
        const std::uint16_t port = server->actualPort();
        const std::string request = "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + bench.api.token + "\r\n\r\n";
        const auto end = steady_clock::now() + duration;
        std::atomic<std::int64_t> flood{0}, ok{0}, busy{0}, cut{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < peers; ++p)
            threads.emplace_back([&] {
                while (steady_clock::now() < end) {
                    try {
                        testsupport::RawHttpConnection idle(port);
                        ++flood;
                        idle.readToEnd(duration);
                    } catch (const std::exception&) {
                        std::this_thread::sleep_for(milliseconds(1));
                    }
                }
            });
        for (int h = 0; h < 8; ++h)
            threads.emplace_back([&, split = h % 2 == 1] {
                while (steady_clock::now() < end) {
                    try {
                        testsupport::RawHttpConnection honest(port);
                        if (split) {
                            honest.send(request.substr(0, 25));
                            std::this_thread::sleep_for(milliseconds(5));
                            honest.send(request.substr(25));
                        } else {
                            honest.send(request);
                        }
                        const auto answer = testsupport::parseRawHttpResponse(honest.readToEnd());
                        if (!answer)
                            ++cut;
                        else if (answer->status == 503 && !answer->header("retry-after").empty())
                            ++busy;
                        else if (answer->status == 200)
                            ++ok;
                    } catch (const std::exception&) {
                        ++cut;
                    }
                }
            });
        for (auto& thread : threads) thread.join();
        const double seconds = duration_cast<milliseconds>(duration).count() / 1000.0;
        state.counters["flood_per_second"] = static_cast<double>(flood.load()) / seconds;
        state.counters["honest_ok"] = static_cast<double>(ok.load());
        state.counters["honest_busy"] = static_cast<double>(busy.load());
        state.counters["honest_cut"] = static_cast<double>(cut.load());
    }
}
BENCHMARK(churningFlood)
    ->Arg(bench::positiveEnv("TROVIX_BENCH_FLOOD_PEERS", 1000))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

/// A query text of about `bytes` bytes: words, phrases and excluded terms, as
/// a pasted text with quotes in it reads.
std::string longQueryText(std::size_t bytes) {
    std::string text;
    for (unsigned i = 0; text.size() < bytes; ++i)
        text += "rechnung" + std::to_string(i) + " \"max planck " + std::to_string(i) + "\" -memo" + std::to_string(i) + " ";
    text.resize(bytes);
    return text;
}

void healthUnderQueryFlood(benchmark::State& state) {
    const auto duration = milliseconds(state.range(0));
    constexpr int clients = 20;
    for (auto _ : state) {
        BenchServer bench;
        const auto server = bench.start();
        const std::uint16_t port = server->actualPort();
        const std::string request = bench.search(longQueryText(1024 * 1024));
        const auto end = steady_clock::now() + duration;
        std::atomic<std::int64_t> queries{0};
        std::atomic<int> lastStatus{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < clients; ++w)
            workers.emplace_back([&] {
                while (steady_clock::now() < end) {
                    int status = 0;
                    if (exchange(port, request, &status)) {
                        ++queries;
                        lastStatus = status;
                    }
                }
            });

        HealthChecks checks = pollHealth(port, end);
        for (auto& worker : workers) worker.join();

        reportHealth(state, std::move(checks));
        state.counters["queries"] = static_cast<double>(queries.load());
        state.counters["query_status"] = lastStatus.load();
    }
}
BENCHMARK(healthUnderQueryFlood)->Apply(loadDuration)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void longQuery(benchmark::State& state) {
    const std::string query = longQueryText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        BenchServer bench;
        const auto server = bench.start();
        auto start = steady_clock::now();
        int status = 0;
        exchange(server->actualPort(), bench.search(query), &status);
        state.counters["http_ms"] = duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0;
        state.counters["status"] = status;

        trovix::SearchParameters parameters({"/bench/Belege"}, trovix::SortOrders::relevance);
        parameters.searchText = query;
        start = steady_clock::now();
        benchmark::DoNotOptimize(trovix::search::validationMessage(parameters));
        state.counters["engine_ms"] = duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0;
    }
}
BENCHMARK(longQuery)->Arg(224 * 1024)->Arg(2 * 1024 * 1024)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// Bytes allocated through operator new now, and at most since the last reset.
std::atomic<std::size_t> allocatedBytes{0};
std::atomic<std::size_t> peakBytes{0};

/// One searchable folder in the sidebar.
class OneFolderHost : public trovix::api::DocumentApiHost {
public:
    explicit OneFolderHost(std::string folder) : folder(std::move(folder)) {}
    std::vector<trovix::api::SearchFolderEntry> searchFolders() const override {
        return {{folder, trovix::api::SearchFolderEntry::Kind::searchableFolder}};
    }

private:
    std::string folder;
};

enum class UploadKind { documents, refused, mail };

/// Starts counting the peak resident memory from now (Linux: "5" to clear_refs).
void resetPeakResidentMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void parallelUploads(benchmark::State& state) {
    const auto kind = static_cast<UploadKind>(state.range(0));
    const auto clients = static_cast<int>(state.range(1));
    const std::int64_t mebibytes = std::min<std::int64_t>(state.range(2), bench::positiveEnv("TROVIX_BENCH_UPLOAD_MIB", 1 << 20));
    const std::string body(static_cast<std::size_t>(mebibytes) * 1024 * 1024, 'a');

    BenchServer bench;
    const auto folder = bench.home.scratch() / "Ablage";
    std::filesystem::create_directories(folder);
    bench.api.settings.set(trovix::SettingsKeys::apiFileTransferEnabledKey, true);
    auto options = bench.options();
    options.documentHost = std::make_shared<OneFolderHost>(folder.string());
    ApiServer server(std::move(options));
    server.start();
    const std::uint16_t port = server.actualPort();
    const std::string folderId = std::to_string(trovix::api::ApiDocumentLookup::folderId(folder.string()));
    const auto target = [&](int n) -> std::string {
        switch (kind) {
        case UploadKind::documents: return "/api/v1/documents/upload?folder_id=" + folderId + "&filename=" + std::to_string(n) + ".txt";
        case UploadKind::refused: return "/api/v1/documents/upload?folder_id=" + folderId + "&filename=" + std::to_string(n) + ".bin";
        case UploadKind::mail: return "/api/v1/mail/attachments?filename=" + std::to_string(n) + ".pdf";
        }
        return {};
    };
    const auto head = [&](int n) {
        return "POST " + target(n) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bench.api.token +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    };
    exchange(port, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    for (auto _ : state) {
        malloc_trim(0);
        const long idleKb = bench::statusKilobytes("VmRSS");
        const std::size_t idleHeap = allocatedBytes.load();
        peakBytes = idleHeap;
        resetPeakResidentMemory();

        std::mutex mutex;
        std::map<int, int> statuses;
        std::vector<std::thread> workers;
        for (int n = 0; n < clients; ++n)
            workers.emplace_back([&, n] {
                int status = 0;
                try {
                    testsupport::RawHttpConnection connection(port);
                    if (connection.send(head(n))) connection.send(body);
                    if (const auto answer = testsupport::parseRawHttpResponse(connection.readToEnd(minutes(5))))
                        status = answer->status;
                } catch (const std::exception&) {
                }
                std::lock_guard lock(mutex);
                ++statuses[status];
            });
        for (auto& worker : workers) worker.join();

        const long peakKb = bench::statusKilobytes("VmHWM");
        state.counters["peak_rss_above_idle_mb"] = static_cast<double>(peakKb - idleKb) / 1024.0;
        state.counters["peak_heap_above_idle_mb"] = static_cast<double>(peakBytes.load() - idleHeap) / 1048576.0;
        state.counters["accepted"] = statuses[201];
        state.counters["refused"] = clients - statuses[201];
        for (const auto& [status, count] : statuses) state.counters["status_" + std::to_string(status)] = count;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}
// Arguments: the kind (UploadKind), clients at once, MiB each.
BENCHMARK(parallelUploads)
    ->ArgNames({"kind", "clients", "mib"})
    ->Args({static_cast<int>(UploadKind::documents), 8, 100})
    ->Args({static_cast<int>(UploadKind::documents), 16, 20})
    ->Args({static_cast<int>(UploadKind::refused), 8, 100})
    ->Args({static_cast<int>(UploadKind::mail), 10, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

/// The base64 of `size` bytes in lines of 76, with one "!" at `badAt` (a fraction of the text) when given.
std::string base64Payload(std::size_t size, std::optional<double> badAt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string flat = ula::base64Utf8(bytes);
    std::string text;
    for (std::size_t i = 0; i < flat.size(); i += 76) text += flat.substr(i, 76) + "\r\n";
    if (badAt) text[static_cast<std::size_t>(*badAt * static_cast<double>(text.size() - 1))] = '!';
    return text;
}

void base64Content(benchmark::State& state) {
    const std::optional<double> badAt =
        state.range(1) < 0 ? std::nullopt : std::optional<double>(static_cast<double>(state.range(1)) / 100.0);
    const std::string text = base64Payload(static_cast<std::size_t>(state.range(0)) * 1024 * 1024, badAt);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = allocatedBytes.load();
        peakBytes = before;
        try {
            benchmark::DoNotOptimize(trovix::api::DocumentFileTransfer::decodeBase64Content(text));
        } catch (const trovix::api::DocumentFileTransfer::TransferError&) {
            // A refusal is one of the outcomes measured.
        }
        peak = std::max(peak, peakBytes.load() - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
// Arguments: MiB of file bytes, where a bad byte stands (percent of the text, -1: none).
BENCHMARK(base64Content)->Args({8, -1})->Args({10, 0})->Args({10, 100})->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    const std::size_t now = allocatedBytes += malloc_usable_size(block);
    for (std::size_t peak = peakBytes.load(); now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
    return block;
}

// Out of line, so the compiler never pairs an inlined new with this free.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    if (!block) return;
    allocatedBytes -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

BENCHMARK_MAIN();
