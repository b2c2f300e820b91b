// SearchBench: the search run from the query to the merged, sorted result
// over several registered folders, as the result list starts it.
//
//   SearchBench [--documents=N] [--folders=F] [--runs=R] [--no-pages]
//
// Registers F folders (default 5) and indexes N documents in all (default
// 500, spread evenly) into each folder's full-text and number shards and item
// maps, as an indexed and re-folded folder holds them (the item records,
// which a search doesn't read, are left out to keep the set-up short). Every
// document is a real (empty) file, so the existence test of the search run
// checks real paths. The texts are about 2 KB of generated office prose: a
// skewed vocabulary of German and English words, amounts and dates. Then
// runs each typical query (one word, two words, a phrase, a prefix, a year,
// an exclusion, a piece of a file name) R times through runSearch with the
// default result limit (250) and prints the median and the 95th percentile
// per query and overall; last the same for a query of 64 words, the most the
// stores accept.
//
// Then the two loads of the result list's models over the same folders: the
// rows of one sub-folder of the first folder as the folder list shows them
// (up to 1000 files, each matched to its stored document, in the first
// folder's index of N/F documents), and the filter's value ranges of the
// one-word query's hits (each hit's file read for its size and tags).
//
// Then the same queries (but the one of 64 words) through the local API, as
// a script asks: POST /api/v1/search over loopback HTTP on a new connection
// each time, all folders, the first 50 results with snippets, match counts
// and hit pages (the defaults; --no-pages asks without hit pages: the
// documents here are empty files named .pdf, whose text layer each search
// tries to open), newest first; the median and the 95th percentile per query
// and over all of them.
//
// The CTest smoke run uses the defaults; figures come from a run by hand,
// e.g. `build/bench/SearchBench --documents=100000 --runs=30`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchApiServer.hpp"
#include "BenchStats.hpp"
#include "Platform/Executor.hpp"
#include "Platform/MemoryRelease.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/search/FolderContent.hpp"
#include "Trovix/search/SearchFilterMetadata.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace trovix;
using Clock = std::chrono::steady_clock;
using bench::statsOf;

const char* const words[] = {
    "rechnung", "vertrag",   "kunde",      "zahlung",  "konto",   "angebot",  "lieferung", "mahnung",
    "steuer",   "bericht",   "projekt",    "termin",   "frist",   "betrag",   "quartal",   "umsatz",
    "kosten",   "auftrag",   "bestellung", "artikel",  "adresse", "straße",   "müller",    "köln",
    "münchen",  "übersicht", "prüfung",    "ergebnis", "invoice", "contract", "customer",  "payment",
    "account",  "offer",     "delivery",   "reminder", "tax",     "report",   "project",   "meeting",
    "deadline", "amount",    "quarter",    "revenue",  "costs",   "order",    "article",   "address",
    "der",      "die",       "und",        "mit",      "für",     "von",      "the",       "and",
    "with",     "for",       "from",       "bitte",    "danke",   "gruß",     "anbei",     "siehe"};

// About 2 KB of prose; word rank r is drawn with a weight falling as 1/(r+1).
std::string prose(std::mt19937& random) {
    static std::discrete_distribution<std::size_t> rank = [] {
        std::vector<double> weights;
        for (std::size_t r = 0; r < std::size(words); ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
        return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }();
    std::uniform_int_distribution<int> roll(0, 99);
    std::uniform_int_distribution<int> amount(10, 99999);
    std::string text;
    while (text.size() < 2000) {
        const int kind = roll(random);
        if (kind < 3)
            text += std::to_string(amount(random)) + ",00 EUR";
        else if (kind < 5)
            text += std::to_string(1 + amount(random) % 28) + "." + std::to_string(1 + amount(random) % 12) + ".20" +
                    std::to_string(15 + amount(random) % 10);
        else
            text += words[rank(random)];
        text += roll(random) < 10 ? ".\n" : " ";
    }
    return text;
}

void indexFolder(indexing::BalancedDataManager& manager, const fs::path& root, int first, int count) {
    std::mt19937 random(static_cast<unsigned>(first) + 1);
    std::unordered_set<PimItem> items;
    for (int i = first; i < first + count; ++i) {
        const fs::path file = root / ("Ablage" + std::to_string(i / 1000)) / ("dokument_" + std::to_string(i) + ".pdf");
        fs::create_directories(file.parent_path());
        std::ofstream{file};
        const WallTime modified(std::chrono::seconds(1600000000 + std::int64_t{i} * 60));
        const PimItem item(stableUuid(file.string()), file.string(), file.filename().string(),
                           combinedHash(file, modified), 0, 1, modified, modified, modified, PimItemTypes::file,
                           SearchResultTypes::normal, PimItemProcessingStates::complete, root, std::nullopt, modified);
        const std::string text = storage::FtsTools::normalize(prose(random), true);
        const auto shard = balancerIdForHash(item.combinedHash());
        manager.ftsDatabaseBalancer().sqliteManager(shard)->insertOrUpdate(
            item.urlString(), item.fileName(), item.combinedHash(), text, modified, modified, modified);
        manager.numbersDatabaseBalancer().sqliteManager(shard)->insertOrUpdate(
            item.combinedHash(), item.urlString(), item.fileName(), text, modified, modified, modified);
        items.insert(item);
    }
    manager.pimItemsDict().mergePimItems(items);
    platform::SettingsStore::standard().set(std::string(indexing::foldingVersionPrefix) + manager.rootFolderUrlString(),
                                            indexing::currentFoldingVersion);
}

/// The API's search over HTTP for each query: median and p95 per query, then over all.
void benchApiSearch(indexing::CoreManagerData& registry, const std::set<std::string>& folders,
                    const std::vector<std::pair<std::string, std::string>>& queries, int runs, bool withPages) {
    bench::ApiServerSetup api;
    api::ApiServer server(api.options(registry));
    server.start();
    const auto port = server.actualPort();

    std::vector<double> all;
    for (const auto& [label, text] : queries) {
        const std::string request = api.searchRequest(
            {{"query", text}, {"include_pages", withPages}, {"folders", std::vector<std::string>(folders.begin(), folders.end())}});
        std::vector<double> times;
        std::int64_t total = 0;
        for (int run = 0; run <= runs; ++run) { // the first run warms up
            const auto start = Clock::now();
            const auto response = testsupport::rawHttpExchange(port, request);
            const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (response.status != 200) {
                std::fprintf(stderr, "search for %s answered %d: %s\n", text.c_str(), response.status,
                             response.body.c_str());
                std::exit(1);
            }
            if (run > 0) times.push_back(millis);
            total = nlohmann::json::parse(response.body).value("total_count", std::int64_t{0});
        }
        all.insert(all.end(), times.begin(), times.end());
        const auto stats = statsOf(times);
        std::printf("HTTP %-10s %-17.17s median %8.2f ms   p95 %8.2f ms   (total_count %lld)\n", label.c_str(),
                    text.c_str(), stats.median, stats.p95, static_cast<long long>(total));
    }
    const auto overall = statsOf(all);
    std::printf("%-33s median %8.2f ms   p95 %8.2f ms\n", "HTTP all queries", overall.median, overall.p95);
    server.stop();
}

} // namespace

int main(int argc, char** argv) {
    int documentCount = 500;
    int folderCount = 5;
    int runs = 5;
    bool withPages = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--documents=", 12) == 0)
            documentCount = std::max(1, std::atoi(argv[i] + 12));
        else if (std::strncmp(argv[i], "--folders=", 10) == 0)
            folderCount = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strcmp(argv[i], "--no-pages") == 0)
            withPages = false;
    }

    // SQLite as the application configures it before first use: without
    // memory statistics, whose global lock would serialise the shards' queries.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // And malloc as the application configures it at start.
    platform::configureMalloc();
    testsupport::TempHome home;
    auto registry = indexing::CoreManagerData::create();
    std::vector<fs::path> roots;
    std::vector<indexing::BalancedDataManager*> managers;
    std::vector<std::thread> writers;
    const auto writeStart = Clock::now();
    for (int f = 0; f < folderCount; ++f) {
        roots.push_back(home.scratch() / ("Ordner" + std::to_string(f)));
        fs::create_directories(roots.back());
        auto manager =
            registry->addBalancedDataManager(roots.back(), indexing::RootFolderTypes::searchableFolder, nullptr);
        managers.push_back(manager.get());
        const int first = documentCount * f / folderCount;
        const int count = documentCount * (f + 1) / folderCount - first;
        writers.emplace_back(
            [manager, root = roots.back(), first, count] { indexFolder(*manager, root, first, count); });
    }
    for (auto& writer : writers) writer.join();
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
    std::printf("indexed %d documents in %d folders: %.0f documents/s\n", documentCount, folderCount,
                documentCount / writeSeconds);

    // The typical queries, then the longest query the stores accept (64
    // words): how long one search can hold a shard that a writer waits for.
    std::string longest;
    for (const char* word : words) longest += std::string(word) + " ";
    const std::pair<std::string, std::string> queries[] = {
        {"one word", "rechnung"},
        {"two words", "vertrag kunde"},
        {"phrase", "\"zahlung konto\""},
        {"prefix", "mahn"},
        {"year", "2023"},
        {"exclusion", "rechnung -mahnung"},
        {"path", "dokument_1234"},
        {"64 words", longest},
    };
    std::set<std::string> selected;
    for (const auto& root : roots) selected.insert(root.string());
    std::vector<double> all;
    for (const auto& [label, text] : queries) {
        SearchParameters parameters(selected, SortOrders::new2Old);
        parameters.searchText = text;
        std::vector<double> times;
        std::size_t hits = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            const auto result = search::runSearch(*registry, parameters, search::resultLimit(2), {}, {});
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hits = result ? result->items.size() : 0;
        }
        if (label != "64 words") all.insert(all.end(), times.begin(), times.end());
        const auto stats = statsOf(times);
        std::printf("%-10s %-22.22s median %8.1f ms   p95 %8.1f ms   (%zu hits)\n", label.c_str(), text.c_str(),
                    stats.median, stats.p95, hits);
    }
    // Where the time of the one-word query goes: the folder searches (the
    // shards' queries and the item lookups), the merge and the existence test.
    std::vector<double> folderTimes, mergeTimes, existenceTimes;
    SearchParameters oneWord(selected, SortOrders::new2Old);
    oneWord.searchText = "rechnung";
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto hits = search::searchFolders(*registry, oneWord, search::folderSearchWorkers, 250, {});
        folderTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        auto merged = search::mergeAndLimit(hits.items, hits.cutShort, {}, SortOrders::new2Old, 250);
        mergeTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        search::existingItems(std::move(merged.items));
        existenceTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("one word, medians: folder searches %.1f ms, merge %.1f ms, existence test %.1f ms\n",
                statsOf(folderTimes).median, statsOf(mergeTimes).median, statsOf(existenceTimes).median);

    // Where the number half of the year query goes, folder by folder: the
    // number shards' query and the lookup of the hashes' items; and the path
    // match of the file-name query.
    std::vector<double> numberTimes, lookupTimes, pathTimes;
    SearchParameters year(selected, SortOrders::new2Old);
    year.searchText = "2023";
    for (int run = 0; run < runs; ++run) {
        double numbers = 0, lookups = 0;
        for (auto* manager : managers) {
            auto start = Clock::now();
            const auto hashes = manager->numbersDatabaseBalancer().combinedHashes(year, 250);
            numbers += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            start = Clock::now();
            manager->pimItemsDict().pimItems(std::unordered_set<std::uint32_t>(hashes.begin(), hashes.end()));
            lookups += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        numberTimes.push_back(numbers);
        lookupTimes.push_back(lookups);
        const auto start = Clock::now();
        for (auto* manager : managers) manager->pimItemsDict().pimItemsWithUrlContaining("dokument_1234");
        pathTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("year, medians summed over the folders: number store %.1f ms, item lookups %.1f ms\n",
                statsOf(numberTimes).median, statsOf(lookupTimes).median);
    std::printf("path, median summed over the folders: path match %.3f ms\n", statsOf(pathTimes).median);

    const auto overall = statsOf(all);
    std::printf("%-33s median %8.1f ms   p95 %8.1f ms\n", "all typical queries", overall.median, overall.p95);

    // The folder list's rows of the first folder's first sub-folder.
    const PimItem folder = indexing::pimItemForFileSystemUrl(roots.front() / "Ablage0", roots.front(), true);
    std::vector<double> folderLoads;
    std::size_t rows = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const auto loaded = search::loadFolderContent(*registry, folder, false, SortOrders::a2z, {});
        folderLoads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        rows = loaded ? loaded->size() : 0;
    }
    const auto folderStats = statsOf(folderLoads);
    std::printf("%-33s median %8.1f ms   p95 %8.1f ms   (%zu rows)\n", "folder list rows", folderStats.median,
                folderStats.p95, rows);

    // The filter's value ranges of the one-word hits.
    const auto oneWordHits = search::runSearch(*registry, oneWord, search::resultLimit(2), {}, {});
    const auto hitList = oneWordHits ? oneWordHits->items : std::vector<PimItem>{};
    std::vector<double> rangeTimes;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        search::computeSearchFilterMetadata(hitList, {}, {});
        rangeTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const auto rangeStats = statsOf(rangeTimes);
    std::printf("%-33s median %8.1f ms   p95 %8.1f ms   (%zu hits)\n", "filter value ranges", rangeStats.median,
                rangeStats.p95, hitList.size());

    const std::vector<std::pair<std::string, std::string>> apiQueries(std::begin(queries), std::end(queries) - 1);
    benchApiSearch(*registry, selected, apiQueries, runs, withPages);
    for (const auto& root : roots) registry->removeBalancedDataManager(root);
    return 0;
}
