// NumbersSqlite: digit rows of one shard and the number search.
//
// Number search statement (values bound):
//   SELECT combinedHash FROM numbersVirtualTable
//   WHERE instr(content, ?) > 0                -- per query group: "<group>"
//         | numbersVirtualTable MATCH ?        -- searchWithQuotes: "g1 g2 " as tokens
//     AND (<date clauses>)                     -- with a complete date range
//     AND substr(urlPath, 1, length(?)) = ?    -- inside a folder
//   ORDER BY modificationDate DESC LIMIT ? OFFSET ?

#include "Trovix/storage/NumbersSqlite.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <limits>
#include <utility>
#include <vector>

namespace trovix::storage {
namespace {

constexpr std::string_view numbersTable = "numbersVirtualTable";

// Groups shorter than this never start a search: they would match nearly
// every document's digit string.
constexpr std::size_t minimumNumberLength = 3;

} // namespace

NumbersSqlite::NumbersSqlite(std::uint32_t balancerId, std::filesystem::path rootFolder,
                             const std::filesystem::path& storageDirectory)
    : rootFolderUrl(std::move(rootFolder)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId)) {
    // A shard without a file stays unconnected: searches then find nothing, and openForWrite()
    // decides at the first write whether to open it.
    if (!fileMissing) open();
}

void NumbersSqlite::open() {
    writer.reset(); // its statements and the cached ones go before their connection
    statements.reset();
    connection.reset();
    connection = internal::openFtsShard(storageDirectory, kind, balancerId, rootFolderUrl, numbersTable, *this,
                                        internal::numberKeys);
    // The cache exists exactly when the connection does. The search relies on this: it tests
    // `connection` and then uses `statements` without a test of its own.
    if (connection) statements = std::make_unique<StatementCache>(*connection);
}

// The result tells whether a connection exists now, be it newly opened or from before.
bool NumbersSqlite::openForWrite() {
    if (opensForWrite(fileMissing, storageDirectory, kind, balancerId)) open();
    return connection != nullptr;
}

NumbersSqlite::~NumbersSqlite() = default;

// Without a connection there is nothing to checkpoint, which counts as success.
bool NumbersSqlite::checkpoint() { return !connection || checkpointShard(*connection); }

bool NumbersSqlite::compact(const StopRequested& stop) {
    return internal::compactStore(connection.get(), numbersTable, *this, "numbers compact ", stop);
}

// Built on first use and kept until open() drops it together with its connection. Callers must
// have checked `connection`, which is dereferenced here.
internal::FtsRowWriter& NumbersSqlite::rowWriter() {
    if (!writer) writer = std::make_unique<internal::FtsRowWriter>(*connection, numbersTable, internal::numberKeys);
    return *writer;
}

std::string NumbersSqlite::storedDigits(std::string_view text, std::string_view urlString, std::string_view fileName) {
    // The empty separator yields one string instead of the list of groups that queryNumbers()
    // walks. The search depends on this content being digits only.
    return ula::digitGroups(internal::withNameTail(text, urlString, fileName), "");
}

// Each kept group is followed by a blank, on which the search splits them again: "7 2024 123"
// becomes "2024 123 ", as "7" is too short.
std::string NumbersSqlite::queryNumbers(std::string_view searchText) {
    std::string numbers;
    for (const auto& group : ula::digitGroups(searchText))
        if (ula::characterCount(group) >= minimumNumberLength) numbers += group + " ";
    return numbers;
}

bool NumbersSqlite::insertOrUpdate(std::uint32_t combinedHash, std::string_view urlString, std::string_view fileName,
                                   std::string_view text, Time creationDate, Time modificationDate,
                                   Time contentCreated) {
    // Goes through the batch path as a single row, so front() is that row's result. The digits are
    // extracted here; callers of insertOrUpdateAll() pass rows whose content is written as given.
    return insertOrUpdateAll({internal::rowValues(combinedHash, urlString, fileName,
                                                  storedDigits(text, urlString, fileName), creationDate,
                                                  modificationDate, contentCreated)})
        .front();
}

std::vector<bool> NumbersSqlite::insertOrUpdateAll(const std::vector<internal::FtsRowValues>& rows) {
    // Tested before openForWrite(), so an empty batch doesn't open a shard.
    if (rows.empty()) return {};
    // One false per row keeps the result aligned with `rows` by index.
    if (!openForWrite()) return std::vector<bool>(rows.size(), false);
    auto written =
        rowWriter().writeAll(rows, [&](const std::exception& error) { reportFailure("numbers insertOrUpdate ", error); });
    internal::enlargePagesAfterWrites(*connection, pagesLarge, *this, "numbers enlargePages ");
    return written;
}

std::set<std::uint32_t> NumbersSqlite::combinedHashes(const FtsQueryInput& query, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    const std::string numbers = queryNumbers(query.searchText);
    // A kept group has at least three digits plus its blank, so this length test really asks
    // whether any group was kept: "7 20" leaves nothing and ends here. The limit is tested too
    // because SQLite takes a negative LIMIT as no limit.
    if (ula::characterCount(numbers) < minimumNumberLength || !connection || limit <= 0) return hashes;

    // Placeholders are bound by position, so `values` must grow in the same order as the question
    // marks in `conditions`. LIMIT and OFFSET come last and are not in `values`; the limit is
    // handed over separately.
    std::vector<std::string> conditions;
    std::vector<std::string> values;
    if (query.searchWithQuotes) {
        conditions.push_back("numbersVirtualTable MATCH ?");
        values.push_back(numbers); // digits and blanks only
    } else {
        const std::string folded = FtsTools::normalize(numbers, true);
        std::size_t at = 0;
        // For "2024 123 " the blanks at 4 and 8 give the groups "2024" and "123", and `at` ends at
        // 9, the size. Each group gets its own condition; joined by AND, they must all occur, in
        // whatever order.
        while (at < folded.size()) {
            auto blank = folded.find(' ', at);
            if (blank == std::string::npos) blank = folded.size();
            if (blank > at) {
                // The groups and the stored content are decimal digits only,
                // which have no case and no LIKE wildcards: a byte-wise find
                // answers what LIKE '%group%' does, and unlike a LIKE
                // pattern its bound value doesn't make SQLite prepare the
                // statement again at every run.
                conditions.push_back("instr(content, ?) > 0");
                values.push_back(folded.substr(at, blank - at));
            }
            at = blank + 1;
        }
    }
    // hasDateRange() guards the two dereferences. The parentheses keep the expression a single
    // term among the ANDs, whatever operators it contains, and it adds nothing to `values`.
    if (query.hasDateRange())
        conditions.push_back(
            "(" + dateFilterExpressionSql(query.dateSearchParameter, *query.startDate, *query.endDate) + ")");
    // The path is bound twice, once for its length and once for the comparison. Comparing a
    // prefix, unlike LIKE, takes a % or _ in a folder name literally.
    if (query.searchInsidePath) {
        conditions.push_back("substr(urlPath, 1, length(?)) = ?");
        values.push_back(*query.searchInsidePath);
        values.push_back(*query.searchInsidePath);
    }
    std::string sql = "SELECT combinedHash FROM numbersVirtualTable";
    for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // Newest first, so the limit cuts off the oldest matches. The order itself is lost in the
    // returned set, which sorts by hash.
    sql += " ORDER BY modificationDate DESC LIMIT ? OFFSET ?";

    try {
        auto page = statements->get(sql);
        // Assigned only once the rows have been collected, so a failure returns an empty set and
        // not a partial one.
        hashes = internal::collectCombinedHashes(*page, values, limit);
    } catch (const std::exception& error) {
        reportFailure("fts searchResultHelper ", error);
    }
    return hashes;
}

std::optional<std::vector<StoredRowPath>> NumbersSqlite::rowPathsAfter(std::int64_t afterRowId, std::size_t limit) {
    // A shard without a file has no rows, which is a valid empty answer; nullopt means that the
    // rows could not be read. Callers need the difference so as not to take a failure for an empty
    // shard.
    if (fileMissing) return std::vector<StoredRowPath>();
    if (!connection) return std::nullopt;
    try {
        return rowWriter().rowPathsAfter(afterRowId, limit);
    } catch (const std::exception& error) {
        reportFailure("numbers rowPaths ", error);
        return std::nullopt;
    }
}

bool NumbersSqlite::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    // With no file or no hashes there is nothing left to remove, so this is success. False is kept
    // for a shard whose file exists but isn't open, or whose delete failed.
    if (combinedHashes.empty() || fileMissing) return true;
    if (!connection) return false;
    try {
        rowWriter().remove(combinedHashes);
        return true;
    } catch (const std::exception& error) {
        reportFailure("numbers delete ", error);
        return false;
    }
}

std::set<std::uint32_t> NumbersSqlite::combinedHashes(const SearchParameters& parameters, std::int64_t limit) {
    return combinedHashes(queryInput(parameters), limit);
}

} // namespace trovix::storage
