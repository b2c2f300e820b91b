// MobileBench: the sync client's gzip of a folder structure body, and the
// memory a streamed content-cache upload of a large file costs.
//
//   MobileBench [--upload-mb=N]
//
// gzip: a structure body of about 5 MiB (entries as the structure push writes
// them) compressed by gzipCompress, timed by the benchmark library.
// Uploads: an N MiB file (default 64) uploaded to the stand-in sync server on
// loopback, which reads and counts the body without keeping it, once into the
// content cache (uploadCacheContent) and once as the answer to a file request
// (uploadFileContent). Reports the peak resident memory above what the
// process held before the upload (the kernel's high-water mark, VmHWM, reset
// through /proc/self/clear_refs). The multipart body passes through a
// temporary file, so the figure should stay far below the file's size; the
// goals are 16 MiB for the cache upload and 32 MiB for a file request's
// answer of 256 MiB.
// Poll: one change poll of a folder over 10,000 changes (20 pages of 500)
// against the stand-in, 1,000 of them new files of 2 KiB that are downloaded
// and placed. Reports the poll's time, the time the same 1,000 downloads take
// through the client alone, and the peak resident memory above the start;
// then the same poll with no file to fetch, which is the poller's own work
// (parsing, bookkeeping, persisting) plus 20 page requests. Goal: the
// poller's own work stays under 1 s beyond the transfers.
// Structure: the full structure of a folder of 100,000 documents (real empty
// files in 100 sub-folders) built from the folder's item maps as a full push
// does (the items, their entries with sizes read from disk, the JSON body) and
// gzipped. Goal: under 2 s.
// Debounce: 10,000 change signals for one shared folder spread over 60 s of
// the manual clock, then 5 s of quiet; reports how many pushes ran. Goal: 1.
// Figures by hand, e.g.
//   build/bench/MobileBench --upload-mb=1024
// The temporary folders lie below $TMPDIR: put that on a disk.
#include "BenchStats.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "Trovix/mobile/FileSyncPoller.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "Trovix/mobile/SyncServerRecords.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using trovix::mobile::StructureFileEntry;

std::string structureBody() {
    nlohmann::json files = nlohmann::json::array();
    std::string body;
    for (int i = 0; body.size() < (5u << 20); ++i) {
        StructureFileEntry entry;
        entry.relative_path = "Belege/" + std::to_string(2000 + i % 27) + "/Rechnung " + std::to_string(i) + ".pdf";
        entry.size_bytes = 10'000 + i * 37 % 900'000;
        entry.content_type = i % 5 ? "application/pdf" : "image/jpeg";
        entry.modified_at = "2026-12-" + std::to_string(10 + i % 18) + "T08:15:30.123Z";
        files.push_back(entry.toJson());
        if (i % 1000 == 999) body = nlohmann::json{{"files", files}}.dump();
    }
    return body;
}

void gzipStructureBody(benchmark::State& state) {
    static const std::string body = structureBody();
    std::size_t compressed = 0;
    for (auto _ : state) {
        auto out = trovix::mobile::gzipCompress(body);
        compressed = out ? out->size() : 0;
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["input_MiB"] = static_cast<double>(body.size()) / (1 << 20);
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(body.size());
}
BENCHMARK(gzipStructureBody)->Unit(benchmark::kMillisecond);

/// Uploads an N MiB file with `upload` to the stand-in and reports the time
/// and the peak resident memory above the start.
void reportUpload(
    const char* what, std::uint64_t megabytes,
    const std::function<void(const trovix::mobile::FileSyncClient&, const std::filesystem::path&)>& upload) {
    testsupport::TempHome home;
    testsupport::StandInSyncServer server;
    server.keepBodiesUpTo(1 << 20);
    const auto file = home.scratch() / "large.pdf";
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
        for (std::uint64_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const trovix::mobile::FileSyncClient client(server.baseUrl());
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = bench::statusKilobytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    upload(client, file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long peak = bench::statusKilobytes("VmHWM");
    const auto received = server.requests().back().bodyBytes;
    std::printf("%s: %llu MiB file, %llu body bytes received in %.1f s; "
                "peak resident memory %.1f MiB above the start (%.1f MiB before)\n",
                what, static_cast<unsigned long long>(megabytes), static_cast<unsigned long long>(received),
                took.count(), static_cast<double>(peak - before) / 1024.0, static_cast<double>(before) / 1024.0);
}

void reportUploads(std::uint64_t megabytes) {
    reportUpload("streamed cache upload", megabytes, [](const auto& client, const auto& file) {
        client.uploadCacheContent("7", "token-7", 1, file, "session-1");
    });
    reportUpload("answer to a file request", megabytes,
                 [](const auto& client, const auto& file) { client.uploadFileContent("7", "token-7", 1, file); });
}

struct PollFigures {
    double seconds = 0;
    double transferSeconds = 0; ///< the same downloads through the client alone
    std::size_t placed = 0;
    long peakKilobytes = 0;
};

/// One change poll over 20 pages of 500 changes; every `downloadEvery`-th
/// change is a new 2 KiB file (none when 0).
PollFigures pollOverChanges(int downloadEvery) {
    constexpr int pages = 20, pageSize = 500;
    testsupport::TempHome home;
    testsupport::StandInSyncServer server;
    const auto root = home.scratch() / "Shared";
    std::filesystem::create_directories(root);
    const std::string bytes(2048, 'p');
    std::vector<std::pair<std::int64_t, std::string>> downloads;
    for (int page = 0; page < pages; ++page) {
        nlohmann::json changes = nlohmann::json::array();
        for (int i = 0; i < pageSize; ++i) {
            const std::int64_t id = 1 + page * pageSize + i;
            const bool fetched = downloadEvery > 0 && id % downloadEvery == 0;
            const std::string name = "Scan " + std::to_string(id) + ".pdf";
            changes.push_back({{"server_id", id + 1},
                               {"file_id", id},
                               {"action", "created"},
                               {"filename", name},
                               {"relative_path", "Scans/" + std::to_string(id % 12) + "/" + name},
                               {"has_content", fetched},
                               {"sha256", "0"},
                               {"source_device", "Phone"}});
            if (!fetched) continue;
            downloads.emplace_back(id, server.addDownload(bytes));
            server.answer("GET", "/sync/folders/7/files/" + std::to_string(id) + "/url",
                          {200, {}, nlohmann::json{{"url", downloads.back().second}, {"filename", name},
                                                   {"size_bytes", 2048}, {"content_type", "application/pdf"}}.dump()});
        }
        const std::int64_t since = 1 + page * pageSize;
        server.answer("GET", "/sync/folders/7/changes?since=" + std::to_string(since) + "&limit=500",
                      {200, {}, nlohmann::json{{"changes", changes}, {"latest_server_id", since + pageSize},
                                               {"has_more", page + 1 < pages}}.dump()});
    }
    auto& settings = platform::SettingsStore::standard();
    settings.set(trovix::mobile::FileSyncPoller::persistenceKey, nlohmann::json{{"7", "1"}});
    trovix::mobile::FileSyncPollerListeners quiet;
    quiet.log = [](const std::string&) {};
    trovix::mobile::FileSyncPoller poller(
        settings, [&] { return std::make_unique<trovix::mobile::FileSyncClient>(server.baseUrl()); }, quiet, "Desk");
    const trovix::mobile::FileSyncPoller::Item item{root, "7", "token-7"};

    PollFigures figures;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = bench::statusKilobytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    poller.pollFolder(item);
    poller.flushPersistedState();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.peakKilobytes = bench::statusKilobytes("VmHWM") - before;
    figures.placed = poller.downloadedFileIDs()["7"].size();

    const trovix::mobile::FileSyncClient client(server.baseUrl());
    const auto transfersStart = std::chrono::steady_clock::now();
    for (const auto& [id, address] : downloads) {
        client.downloadURL("7", "token-7", id);
        client.downloadFile(address, home.scratch() / "transfer.pdf", 2, 3.0);
    }
    figures.transferSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - transfersStart).count();
    return figures;
}

void reportFullStructure() {
    testsupport::TempHome home;
    const auto root = home.scratch() / "Belege";
    trovix::storage::PimItemsUrlDictAsync items;
    std::unordered_set<trovix::PimItem> all;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 100'000; ++i) {
        const auto folder = root / ("Ordner " + std::to_string(i % 100));
        if (i < 100) std::filesystem::create_directories(folder);
        const auto file = folder / ("Rechnung " + std::to_string(i) + ".pdf");
        std::ofstream{file};
        all.insert(trovix::PimItem(trovix::stableUuid(file.string()), file.string(), file.filename().string(),
                                   static_cast<std::uint32_t>(i), 0, 1, now, now, now, trovix::PimItemTypes::file,
                                   trovix::SearchResultTypes::normal, trovix::PimItemProcessingStates::complete, root,
                                   std::nullopt, now));
    }
    items.mergePimItems(all);
    const auto start = std::chrono::steady_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    const std::string prefix = root.string() + "/";
    const auto folderItems = items.pimItemsWithUrlPrefix(prefix);
    const double itemSeconds = since(start);
    const auto entries =
        trovix::mobile::MobileClientConnectManagerSearchableFolders::structureEntries(folderItems, prefix);
    const double entrySeconds = since(start) - itemSeconds;
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, entry] : entries) files.push_back(entry.toJson());
    const std::string body = nlohmann::json{{"files", files}}.dump();
    const double jsonSeconds = since(start) - itemSeconds - entrySeconds;
    const auto gzipped = trovix::mobile::gzipCompress(body);
    const double seconds = since(start);
    std::printf("full structure of %zu documents built from the item maps and gzipped in %.2f s (items %.2f s, "
                "entries %.2f s, JSON %.2f s, gzip %.2f s; %.1f MiB JSON, %.1f MiB gzipped)\n",
                entries.size(), seconds, itemSeconds, entrySeconds, jsonSeconds,
                seconds - itemSeconds - entrySeconds - jsonSeconds, static_cast<double>(body.size()) / (1 << 20),
                static_cast<double>(gzipped ? gzipped->size() : 0) / (1 << 20));
}

void reportDebounce() {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const auto root = home.scratch() / "Geteilt";
    std::filesystem::create_directories(root);
    std::atomic<int> pushes{0};
    auto folders = trovix::mobile::MobileClientConnectManagerSearchableFolders::create(
        {.defaults = &platform::SettingsStore::standard(),
         .clientFactory = [] { return std::make_unique<trovix::mobile::FileSyncClient>("http://127.0.0.1:9/"); },
         .debounceInterval = 5.0,
         .dataManager = [](const std::filesystem::path&) { return nullptr; },
         .connectionKey = [] { return std::optional<std::string>("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="); },
         .dataDirectory = {},
         .log = [&](const std::string& line) {
             if (line.rfind("[Sync] No BalancedDataManager for ", 0) == 0) ++pushes;
         },
         .sourceDeviceName = "Bench"});
    const auto marker = trovix::rootFolderDataDirectoryUrl(root) /
                        trovix::mobile::MobileClientConnectManagerSearchableFolders::filenameSharingEnabled;
    const auto sealed = *trovix::mobile::MobileClientConnectEncryptionBox{"7", "tok"}.sealedData(
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    std::ofstream(marker, std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                                  static_cast<std::streamsize>(sealed.size()));
    folders->initSharedFolder(root);
    folders->waitUntilIdle();
    for (int i = 0; i < 10'000; ++i) {
        folders->scheduleSync(root);
        time.advance(0.006);
    }
    time.advance(5);
    folders->waitUntilIdle();
    std::printf("10000 change signals over 60 s, then 5 s of quiet: %d push(es)\n", pushes.load());
}

void reportPolls() {
    const auto withDownloads = pollOverChanges(10);
    const auto withoutDownloads = pollOverChanges(0);
    std::printf("change poll over 10000 changes (20 pages): %zu files placed in %.2f s (the same downloads through "
                "the client alone %.2f s), peak resident memory %.1f MiB above the start; without downloads "
                "%.2f s, peak %.1f MiB\n",
                withDownloads.placed, withDownloads.seconds, withDownloads.transferSeconds,
                static_cast<double>(withDownloads.peakKilobytes) / 1024.0, withoutDownloads.seconds,
                static_cast<double>(withoutDownloads.peakKilobytes) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t megabytes = 64;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--upload-mb=", 12) == 0)
            megabytes = std::strtoull(argv[i] + 12, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportUploads(megabytes);
    reportPolls();
    reportFullStructure();
    reportDebounce();
    return 0;
}
