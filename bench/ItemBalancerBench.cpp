// The item balancer at folder start and on lookups: loading all 20 item shards
// in parallel, a lookup by path that the keyed map answers, and one that falls
// back to scanning every shard's items. Run build/bench/ItemBalancerBench;
// the range argument is the number of documents in the folder.
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace trovix;
using namespace trovix::storage;

const std::filesystem::path root = "/home/anna/Docs";

PimItem document(std::uint32_t n) {
    const std::string path = root.string() + "/folder" + std::to_string(n % 37) + "/doc" + std::to_string(n) + ".pdf";
    const WallTime modified{std::chrono::seconds(1'600'000'000 + n)};
    return PimItem(stableUuid(path), path, "doc" + std::to_string(n) + ".pdf", combinedHash(path, modified), 0, 3,
                   modified, modified, WallTime{}, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, root, std::nullopt, modified);
}

// A folder's item shards with `count` documents, written straight through the stores.
struct Folder {
    explicit Folder(std::uint32_t count) {
        std::map<std::uint32_t, std::unique_ptr<PimItemSqliteManager_v2>> stores;
        const int savedStdout = dup(1);  // the migration lines of 20 new shards are noise here
        std::fflush(stdout);
        if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
            dup2(null, 1);
            close(null);
        }
        for (std::uint32_t shard = 0; shard < shardCount; ++shard)
            stores[shard] = std::make_unique<PimItemSqliteManager_v2>(shard, root, storage);
        for (std::uint32_t n = 0; n < count; ++n) {
            const PimItem item = document(n);
            stores[balancerIdFor(item.combinedHash())]->create(item);
        }
        std::fflush(stdout);
        dup2(savedStdout, 1);
        close(savedStdout);
    }
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "_home_anna_Docs";
};

/// The folder of `count` documents, written once: the benchmark library runs
/// a benchmark function several times while it settles on an iteration count,
/// and writing the 20 shards costs seconds each time.
const Folder& folderWith(std::uint32_t count) {
    static std::map<std::uint32_t, std::unique_ptr<Folder>> folders;
    auto& folder = folders[count];
    if (!folder) folder = std::make_unique<Folder>(count);
    return *folder;
}

void loadAllShards(benchmark::State& state) {
    const Folder& folder = folderWith(static_cast<std::uint32_t>(state.range(0)));
    std::int64_t loaded = 0;
    for (auto _ : state) {
        SqliteDatabaseBalancer balancer(shardCount, root, folder.storage);
        balancer.initializeAsync(root);
        loaded = balancer.combinedHashSet().totalCount();
    }
    state.counters["documents"] = static_cast<double>(loaded);
}
BENCHMARK(loadAllShards)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void lookupByPath(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const Folder& folder = folderWith(count);
    SqliteDatabaseBalancer balancer(shardCount, root, folder.storage);
    balancer.initializeAsync(root);
    const std::string held = document(count / 2).urlString();
    for (auto _ : state)
        benchmark::DoNotOptimize(balancer.pimItem(held));
}
BENCHMARK(lookupByPath)->Arg(2000);

void lookupByPathScanningAllShards(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const Folder& folder = folderWith(count);
    SqliteDatabaseBalancer balancer(shardCount, root, folder.storage);
    balancer.initializeAsync(root);
    const std::string missing = root.string() + "/not/indexed.pdf";
    for (auto _ : state)
        benchmark::DoNotOptimize(balancer.pimItem(missing));
}
BENCHMARK(lookupByPathScanningAllShards)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
