#pragma once
// The number store of one shard: balanced_db_numbers_v9/<shard>.sqlite of one
// root folder, holding the FTS4 table numbersVirtualTable (the seven columns
// of the full-text table) and its row keys numbersRowKeys (internal/FtsTable.hpp).
// Its content is every decimal digit of the document's text and name tail run
// together, so that a number of the query is found however the document wrote
// it (1.234,56 and 123456).
//
// Operations never throw; failures print one line and give the empty result,
// and writes report false; a failure that says the file is damaged is noted
// (ShardHealth). A store that could not be opened has no connection. A store
// whose file is missing (ShardLayout.hpp) reads as an empty shard and makes
// the file at its first write of rows.
// Statements are prepared once per connection.
// Not safe for two callers at once: the balancer's shard guard makes each use
// exclusive.

#include "Trovix/storage/DocumentTextRow.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace trovix::storage::internal {
class FtsRowWriter;
struct FtsRowValues;
} // namespace trovix::storage::internal

namespace trovix::storage {
class StatementCache;

class NumbersSqlite : public ShardHealth {
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr ShardKind kind = ShardKind::numbers;

    /// Opens <storageDirectory>/balanced_db_numbers_v9/<balancerId>.sqlite and
    /// its table when the file is there; a missing file is made by the first
    /// write. An empty storageDirectory opens nothing.
    NumbersSqlite(std::uint32_t balancerId, std::filesystem::path rootFolderUrl,
                  const std::filesystem::path& storageDirectory);
    ~NumbersSqlite();
    NumbersSqlite(const NumbersSqlite&) = delete;
    NumbersSqlite& operator=(const NumbersSqlite&) = delete;

    bool isOpen() const { return connection != nullptr; }
    /// Writes the write-ahead log back and truncates it (checkpointShard);
    /// true when there is no connection.
    bool checkpoint();
    /// Merges the table's index segments step by step, as far as what was
    /// written since the last merge asks for (internal::mergeSegments), until
    /// `stop` asks to stop: the steps done stay. False on failure (printed)
    /// or when stopped; true without a connection.
    bool compact(const StopRequested& stop);

    /// The digits of text + " " + normalize(path) + " " + normalize(name).
    static std::string storedDigits(std::string_view text, std::string_view urlString, std::string_view fileName);
    /// "g1 g2 " for the digit groups of 3 or more digits of the query text.
    static std::string queryNumbers(std::string_view searchText);

    /// Writes the document's row in one transaction. False when nothing was written.
    bool insertOrUpdate(std::uint32_t combinedHash, std::string_view urlString, std::string_view fileName,
                        std::string_view text, Time creationDate, Time modificationDate, Time contentCreated);
    /// Writes the rows of several documents (content = storedDigits already)
    /// in one transaction; one result per row.
    std::vector<bool> insertOrUpdateAll(const std::vector<internal::FtsRowValues>& rows);

    /// Hashes of documents whose digits hold every number group (3 or more
    /// digits) of the query, newest first, at most `limit`; with
    /// searchWithQuotes the groups must be whole tokens of the row instead.
    /// Empty without such a group.
    std::set<std::uint32_t> combinedHashes(const FtsQueryInput& query, std::int64_t limit);
    std::set<std::uint32_t> combinedHashes(const SearchParameters& parameters, std::int64_t limit);

    /// Up to `limit` rows whose row id is above `afterRowId`, in row-id order,
    /// each with its document's identity and path; fewer than `limit` when
    /// the table ends. Empty for a shard without a file; absent on failure.
    std::optional<std::vector<StoredRowPath>> rowPathsAfter(std::int64_t afterRowId, std::size_t limit);

    /// Deletes every row of these hashes in one transaction. True when done.
    bool deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes);

private:
    /// The row writer of the connection, prepared on first use.
    internal::FtsRowWriter& rowWriter();
    /// Opens the shard's file (making it and its table when missing), closing
    /// what the store had open first.
    void open();
    /// Opens the store before a write where ShardHealth::opensForWrite says so;
    /// true when the store has a connection.
    bool openForWrite();

    std::unique_ptr<SQLite::Database> connection;       // null when opening failed or the file is missing
    std::unique_ptr<StatementCache> statements;         // declared after connection: finalized before it
    std::unique_ptr<internal::FtsRowWriter> writer;       // likewise
    std::filesystem::path rootFolderUrl;
    std::filesystem::path storageDirectory;
    std::uint32_t balancerId;
    bool fileMissing = false; // no file yet: reads answer as an empty shard
    bool pagesLarge = false; // its pages are largeShardPageSize (internal::enlargePagesAfterWrites)
};

} // namespace trovix::storage
