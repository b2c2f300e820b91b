// ShardLayout.cpp — shard file names, opening and configuring a shard database.
#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/Database.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace trovix::storage {

std::string_view kindDirectoryName(ShardKind kind)
{
    switch (kind) {
    case ShardKind::items: return "balanced_db_v9";
    case ShardKind::fullText: return "balanced_db_fts_v9";
    case ShardKind::numbers: return "balanced_db_numbers_v9";
    case ShardKind::ocrRects: return "balanced_db_ocr_v9";
    }
    std::abort();
}

std::filesystem::path kindDirectory(const std::filesystem::path& storageDirectory, ShardKind kind)
{
    return storageDirectory / kindDirectoryName(kind);
}

std::filesystem::path shardFilePath(const std::filesystem::path& storageDirectory, ShardKind kind,
                                    std::uint32_t balancerId)
{
    return kindDirectory(storageDirectory, kind) / (std::to_string(balancerId) + ".sqlite");
}

std::map<std::uint32_t, std::set<std::uint32_t>> groupByShard(const std::set<std::uint32_t>& combinedHashes)
{
    std::map<std::uint32_t, std::set<std::uint32_t>> byShard;
    for (std::uint32_t hash : combinedHashes)
        byShard[balancerIdFor(hash)].insert(hash);
    return byShard;
}

std::vector<std::uint32_t> shardRange(std::uint32_t count)
{
    std::vector<std::uint32_t> shards(count);
    for (std::uint32_t i = 0; i < count; ++i)
        shards[i] = i;
    return shards;
}

void printStoreLine(std::string_view line)
{
    static std::mutex printMutex;
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

OpenedShard openShardDatabase(const std::filesystem::path& storageDirectory, ShardKind kind,
                              std::uint32_t balancerId, const std::string& rootFolderPath,
                              std::string_view failurePrefix)
{
    OpenedShard opened;
    if (storageDirectory.empty())
        return opened;

    // A failure to create the kind directory is not reported on its own: the
    // open below then fails and says why.
    const auto directory = kindDirectory(storageDirectory, kind);
    std::error_code ignored;
    if (!std::filesystem::exists(directory, ignored))
        std::filesystem::create_directories(directory, ignored);

    const auto file = shardFilePath(storageDirectory, kind, balancerId);
    auto report = [&](const char* description) {
        printStoreLine(std::string(failurePrefix) + description + " " + rootFolderPath);
    };
    try {
        opened.connection = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const std::exception& error) {
        report(error.what());
        return opened;
    }
    try {
        opened.connection->setBusyTimeout(shardBusyTimeoutMs);
        opened.connection->exec("PRAGMA journal_mode=WAL");
        opened.connection->exec("PRAGMA synchronous=NORMAL");
        opened.configured = true;
    } catch (const std::exception& error) {
        report(error.what());
    }
    return opened;
}

} // namespace trovix::storage
