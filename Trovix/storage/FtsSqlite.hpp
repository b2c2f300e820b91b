#pragma once
// The full-text store of one shard: balanced_db_fts_v9/<shard>.sqlite of one
// root folder, holding the FTS4 table ftsVirtualTable (layout in
// internal/FtsTable.hpp) with one row per processed document.
//
// Stored content = the processed text (already folded by FtsTools::normalize)
// + " " + normalize(path) + " " + normalize(file name): the name tail, which
// makes path and name words searchable and which snippets cut off again.
//
// Operations never throw. Reads return their empty result (absent, empty
// list) on failure after printing one line; writes print and return false.
// A failure that says the file is damaged is noted (ShardHealth) so that the
// balancer sets the file aside. A store whose database could not be opened,
// configured or given its table has no connection: isOpen() is false and
// every operation returns its empty result. A store whose file is missing
// (ShardLayout.hpp) reads as an empty shard and makes the file at its first
// write of rows. Statements are prepared once per connection. A small shard
// is held in memory whole once read, and its plain searches are answered
// from there (FtsSqlite.cpp). Not safe for two callers at once: the
// balancer's shard guard makes each use exclusive.

#include "Platform/Clock.hpp"
#include "Trovix/storage/DocumentTextRow.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/FtsSearchResult.hpp"
#include "Trovix/storage/RefoldRecords.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage::internal {
class FtsRowWriter;
class HeldCopyCheck;
class HeldTexts;
template <typename Key, typename Value> class RecentReads;
class SortedWords;
struct FtsRowValues;
struct MatchPhrase;
} // namespace trovix::storage::internal

namespace trovix::storage {
class StatementCache;

class FtsSqlite : public ShardHealth {
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr ShardKind kind = ShardKind::fullText;

    /// Opens <storageDirectory>/balanced_db_fts_v9/<balancerId>.sqlite and its
    /// table when the file is there; a missing file is made by the first
    /// write. An empty storageDirectory opens nothing. `clock` times the
    /// checks of a shard held whole.
    FtsSqlite(std::uint32_t balancerId, std::filesystem::path rootFolderUrl,
              const std::filesystem::path& storageDirectory, const platform::Clock& clock = platform::Clock::system());
    ~FtsSqlite();
    FtsSqlite(const FtsSqlite&) = delete;
    FtsSqlite& operator=(const FtsSqlite&) = delete;

    bool isOpen() const { return connection != nullptr; }
    /// True while the shard is held whole and unwritten since (its plain
    /// searches are answered from memory).
    bool isHeldWhole() const;
    /// The shard held whole: its keys, texts and words as one value that
    /// stays as it is, so that it answers searches without the store, on any
    /// thread (the held* functions below). It is the file's as far as this
    /// store's writes go, and as far as other connections' go until
    /// heldTrustedUntil(); the store's next write (not the value) forgets it.
    struct KeysSnapshot;
    using HeldShard = std::shared_ptr<const KeysSnapshot>;
    /// Null while the shard isn't held whole (isHeldWhole()).
    HeldShard heldShard() const;
    platform::Instant heldTrustedUntil() const;
    /// The MATCH text of the query's rows (`typedQuery`: as combinedHashes()
    /// reads it, else as the searches with keys do); absent without one.
    static std::optional<std::string> matchText(const FtsQueryInput& query, bool typedQuery);
    /// The forms of the excluded terms (none for a query of terms alone) when
    /// the rows are chosen by the text alone (no date or folder, no pattern
    /// too long): a shard held whole answers searchKeys() of such a query
    /// from memory, its LIKE tests too.
    static std::optional<std::vector<std::string>> heldExcludedForms(const FtsQueryInput& query);

    /// False when no row of the shard held whole can match `phrases`
    /// (internal/FtsRowMatch.hpp, parseMatch of matchText()).
    static bool heldMayMatch(const KeysSnapshot& held, const std::vector<internal::MatchPhrase>& phrases);
    /// The distinct words of the shard held whole.
    static const internal::SortedWords& heldWords(const KeysSnapshot& held);
    /// searchKeys() without match counts of a query whose rows `phrases` (of
    /// matchText()) and `excludedForms` (heldExcludedForms()) choose,
    /// answered by the shard held whole.
    static FtsHitList heldSearchKeys(const KeysSnapshot& held, const std::vector<internal::MatchPhrase>& phrases,
                                     const std::vector<std::string>& excludedForms, FtsOrder order,
                                     std::int64_t limit);
    /// rowDetails() answered by the shard held whole (`phrases` of matchText()).
    static std::map<std::int64_t, FtsRowDetails> heldRowDetails(const KeysSnapshot& held,
                                                                const std::vector<internal::MatchPhrase>& phrases,
                                                                const std::vector<std::int64_t>& rowids,
                                                                bool snippets, bool matchCounts);
    /// At least the number of rows (the highest row id, read again after a
    /// write; 0 only for a shard without rows or without a file); -1 when the
    /// file could not be opened or the size read. A size for planning, not a count.
    std::int64_t sizeHint();
    /// Writes the write-ahead log back and truncates it (checkpointShard);
    /// true when there is no connection.
    bool checkpoint();
    /// Merges the table's index segments step by step, as far as what was
    /// written since the last merge asks for (internal::mergeSegments), until
    /// `stop` asks to stop: the steps done stay. False on failure (printed)
    /// or when stopped; true without a connection.
    bool compact(const StopRequested& stop);

    /// Writes the document's row in one transaction (updates the rows of this
    /// hash, keeping their row id, or inserts one). False when nothing was written.
    bool insertOrUpdate(std::string_view urlString, std::string_view fileName, std::uint32_t combinedHash,
                        std::string_view text, Time creationDate, Time modificationDate, Time contentCreated);
    /// Writes the rows of several documents (content with its name tail
    /// already, internal/FtsTable.hpp) in one transaction; one result per row.
    std::vector<bool> insertOrUpdateAll(const std::vector<internal::FtsRowValues>& rows);

    /// Rows that FtsTools::needsRefold selects, in table order; absent on failure.
    std::optional<std::vector<RefoldCandidate>> refoldCandidates();
    /// Writes each row's content where the stored text still equals
    /// previousContent, in one transaction; the number of rows changed, absent
    /// on failure (nothing written). An empty list gives 0.
    std::optional<std::int64_t> applyRefold(const std::vector<RefoldedRow>& rows);
    /// Rows of PDF documents ("%.pdf", any case) whose text holds a line feed.
    std::optional<std::vector<TextLayerTailCandidate>> textLayerTailCandidates();
    /// Hashes of rows whose content is exactly "", table order.
    std::optional<std::vector<std::uint32_t>> emptiedCombinedHashes();
    /// Stored content (with name tail) of the first row of this hash.
    std::optional<std::string> content(std::uint32_t combinedHash);

    /// Result rows with display snippets and match counts, in SQL order, at
    /// most `limit` (see FtsSqlite.cpp for the statement).
    std::vector<FtsSearchResult> searchComplete(const FtsQueryInput& query, std::int64_t limit, bool snippets,
                                                bool matchInfo);
    std::vector<FtsSearchResult> searchComplete(const SearchParameters& parameters, std::int64_t limit, bool snippets,
                                                bool matchInfo);
    /// The same rows without snippets, as a compact list.
    FtsHitList searchKeys(const FtsQueryInput& query, std::int64_t limit, bool matchInfo);
    /// Display snippets of the rows `rowids` for the query's terms, by rowid;
    /// rows the query doesn't match, or without text to show, are absent.
    std::map<std::int64_t, std::string> snippets(const FtsQueryInput& query, const std::vector<std::int64_t>& rowids);
    /// The display snippets and match counts (each when asked for) of the rows
    /// `rowids` that the query's terms match, by rowid.
    std::map<std::int64_t, FtsRowDetails> rowDetails(const FtsQueryInput& query,
                                                     const std::vector<std::int64_t>& rowids, bool snippets,
                                                     bool matchCounts);
    /// The first `limit` distinct hashes of matching rows in the query's order.
    std::set<std::uint32_t> combinedHashes(const FtsQueryInput& query, std::int64_t limit);
    std::set<std::uint32_t> combinedHashes(const SearchParameters& parameters, std::int64_t limit);

    /// Up to `limit` rows whose row id is above `afterRowId`, in row-id order,
    /// each with its document's identity and path; fewer than `limit` when
    /// the table ends. Empty for a shard without a file; absent on failure.
    std::optional<std::vector<StoredRowPath>> rowPathsAfter(std::int64_t afterRowId, std::size_t limit);

    /// Deletes every row of these hashes in one transaction (all or nothing).
    /// True when done (also for an empty set or hashes the shard lacks).
    bool deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes);

    /// A date range as the held keys test it: the columns of the query's date
    /// condition, bounds included.
    struct DateRange {
        DateColumns columns;
        double start = 0;
        double end = 0;
    };

private:
    struct SearchRow;
    /// The rows that `match` (a MATCH text) selects, and the date range when
    /// given, as positions in `heldKeys`, in the order and cut to `limit`
    /// (all for a negative one); absent when the held keys can't answer this
    /// time (the caller then runs its statement). See FtsSqlite.cpp.
    std::optional<std::vector<std::uint32_t>> heldKeysOfMatches(const std::string& match, FtsOrder order,
                                                                bool nameBreaksDateTies, std::int64_t limit,
                                                                const DateRange* dates);
    /// The phrases of a MATCH text when the shard is held whole and unwritten
    /// since, so that heldMatches() answers it; null when it can't. They stay
    /// valid on this thread until its next call. Throws SQLite::Exception.
    const std::vector<internal::MatchPhrase>* heldPhrases(const std::string& match);
    /// heldKeysOfMatches() from the shard held whole, without a statement;
    /// rows whose text holds one of `excludedForms` (as LIKE finds it) left out.
    static std::vector<std::uint32_t> heldMatches(const KeysSnapshot& held,
                                                  const std::vector<internal::MatchPhrase>& phrases,
                                                  const std::vector<std::string>& excludedForms, FtsOrder order,
                                                  bool nameBreaksDateTies, std::int64_t limit,
                                                  const DateRange* dates);
    /// The hit list of held rows at `positions`.
    static FtsHitList heldHitList(const KeysSnapshot& held, const std::vector<std::uint32_t>& positions);
    /// The texts of the rows `rowids` (every row, ascending), read in the
    /// read transaction of the caller's statement; null when the table's
    /// rows are others or their texts too long to hold.
    std::shared_ptr<const internal::HeldTexts> wholeTexts(const std::vector<std::int64_t>& rowids);
    /// Notes a write: the shard held whole and the texts kept of rows shown
    /// lately are no longer the file's.
    void noteWrite();
    /// Starts the caller's read transaction (begun, no statement run in it
    /// yet) and gives the file's data version in it, which changes with
    /// every commit to the file. Throws SQLite::Exception.
    unsigned readVersion();
    /// Runs searchComplete's statement and hands `visit` each row with a
    /// valid hash, in the search's order.
    /// With `heldRows`, rows the held keys answer are not visited but handed
    /// out there, as positions in `heldKeys` in the search's order.
    void visitSearchRows(const FtsQueryInput& query, std::int64_t limit, bool snippets, bool matchInfo,
                         const std::function<void(const SearchRow&)>& visit,
                         std::optional<std::vector<std::uint32_t>>* heldRows = nullptr);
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
    std::optional<std::int64_t> knownSize; // sizeHint(); forgotten at each write
    std::shared_ptr<const KeysSnapshot> heldKeys; // the keys table of one data version of the file
    std::optional<unsigned> versionSeen;     // the data version the last plain search read
    std::unique_ptr<internal::HeldCopyCheck> heldCheck; // whether heldKeys->whole is still the file's
    /// A row's text with the keys its snippet shows, as rowDetails() read it.
    struct RecentRowText {
        std::string text;
        std::string path;
        std::string name;
    };
    std::unique_ptr<internal::RecentReads<std::int64_t, RecentRowText>> recentTexts; // by row id
};

} // namespace trovix::storage
