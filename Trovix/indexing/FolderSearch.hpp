#pragma once
// FolderSearch — the searches one searchable folder answers from its own
// sharded stores, and the removal of documents' full-text and number rows.
//
//   search        the folder's hits for the result list: path, full-text and
//                 number searches run in parallel; text and number hits are
//                 united or intersected depending on the shape of the query;
//                 for an intersection the full-text search looks for the
//                 query's words without its numbers, which the number search
//                 decides.
//   searchFts     raw full-text rows with snippets and match counts;
//   searchHits    the same rows' keys in one compact list (HTTP API), of the
//                 documents the folder still holds.
//   itemsWithPathContaining  the folder's documents whose path contains a text.
//   rowDetails    snippets and match counts of some of those rows, asked for
//                 once the rows to show are known.
//   pathMatches   items whose path contains the query text, filtered by the
//                 files' own dates when a date range is given.
//   hitPages      1-based page numbers of a document that hold the terms:
//                 from the stored OCR lines, else from the PDF's text layer.
//   deleteIndexRows  full-text and number rows of documents (OCR rows stay).
//
// Folding: while the folder's folding version (see IndexRepairPasses.hpp) is
// below 1, its full-text rows may still be in the previous folding, so both
// full-text searches run a second pass with the query folded the old way and
// merge its new hits after the first pass's.
//
// What the folder holds is its catalogue (PimItemsUrlDictAsync). After a start
// the catalogue fills as the first scan registers the files it finds; until
// it holds the whole folder, the documents of the item store count as held
// too, so a search right after a start answers what the index holds, not the
// part the scan has reached.
//
// Limits apply per shard: a folder answers up to 20 × limit full-text rows.
// A query of more words than the stores search at once
// (storage::exceedsTermLimit) finds nothing here and touches no store.
//
// Nothing here fails towards the caller: a folder outside the query, a
// missing entry or an unreadable file gives fewer hits. A FolderSearch is a
// view over the folder's stores and holds no state; every store it uses is
// an actor of its own, so it may be used from any thread. PDF text-layer
// reads are bounded process-wide by textLayerSemaphore() (4 at a time).

#include "Trovix/indexing/SearchHitPages.hpp"
#include "Trovix/processing/DocumentFile.hpp"
#include "Trovix/storage/AsyncSemaphore.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/FtsSearchResult.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::storage {
class PimItemsUrlDictAsync;
class SqliteDatabaseBalancer;
class SqliteFtsDatabaseBalancer;
class SqliteNumbersDatabaseBalancer;
class SqliteOcrRectsDatabaseBalancer;
} // namespace trovix::storage

namespace trovix::indexing {

class BalancedDataManager;

/// The parts of one folder's index the searches and the repair passes use.
/// The referenced objects must outlive every FolderSearch / IndexRepairPasses
/// made from it.
struct FolderIndexParts {
    std::filesystem::path rootFolderUrl;
    std::string rootFolderUrlString; ///< composed path: the folder's key
    storage::SqliteDatabaseBalancer& databaseBalancer;
    storage::SqliteFtsDatabaseBalancer& ftsDatabaseBalancer;
    storage::SqliteNumbersDatabaseBalancer& numbersDatabaseBalancer;
    storage::SqliteOcrRectsDatabaseBalancer& ocrRectsDatabaseBalancer;
    storage::PimItemsUrlDictAsync& pimItemsDict;
    std::shared_ptr<storage::CancellationToken> cancellationToken;
    /// Opens the file of the document `urlString` for reading, through the
    /// folder (processing/DocumentFile.hpp): the data manager's
    /// openDocumentFile. Null: the folder opened by its path as itself.
    std::function<processing::DocumentFileOpening(const std::string& urlString)> openDocumentFile = {};

    /// The parts of a folder's data manager.
    static FolderIndexParts of(BalancedDataManager& manager);
};

class FolderSearch {
public:
    /// One search's full-text query, read once for all the folders it goes
    /// over: its terms are prepared and its folders composed here, not again
    /// for each folder.
    class Query {
    public:
        explicit Query(const SearchParameters& parameters);

    private:
        friend class FolderSearch;
        SearchParameters query;            ///< sanitized, in the current folding
        storage::FtsQueryInput input;      ///< of `query`
        bool tooManyTerms;                 ///< storage::exceedsTermLimit(input)
        std::set<std::string> folderKeys;  ///< the named folders, composed
        platform::SettingsStore& settings; ///< where each folder's folding version is read
    };

    explicit FolderSearch(FolderIndexParts parts);
    explicit FolderSearch(BalancedDataManager& manager);

    /// Raw full-text hits; empty when the parameters don't name this folder or
    /// the query has too many words.
    /// Runs a second, previously folded pass while the folding version is below 1.
    std::vector<storage::FtsSearchResult> searchFts(const SearchParameters& parameters, std::int64_t limit,
                                                    bool withSnippets, bool withMatchInfo);
    /// The same rows without snippets, as one compact list (the ranking of
    /// the HTTP API reads it before it knows which rows it returns), but only
    /// those of documents the folder still holds.
    storage::FtsHitList searchHits(const SearchParameters& parameters, std::int64_t limit, bool withMatchInfo);
    storage::FtsHitList searchHits(const Query& query, std::int64_t limit, bool withMatchInfo);
    /// Display snippets and match counts (each when asked for) of `hits`
    /// (rows searchFts gave for the same parameters, asked for without them),
    /// by combined hash; a hit the query doesn't match is absent.
    std::unordered_map<std::uint32_t, storage::FtsRowDetails>
    rowDetails(const SearchParameters& parameters, const std::vector<storage::FtsSearchResult>& hits, bool snippets,
               bool matchCounts);
    std::unordered_map<std::uint32_t, storage::FtsRowDetails>
    rowDetails(const Query& query, const std::vector<storage::FtsSearchResult>& hits, bool snippets,
               bool matchCounts);
    /// The folder's hits for the result list, one per combined hash, in hash
    /// order; empty when the parameters don't name this folder or the query
    /// has too many words. `limit` bounds each shard's full-text and number
    /// answer.
    std::vector<PimItem> search(const SearchParameters& parameters, std::int64_t limit);
    /// Items whose lower-cased path contains the lower-cased search text; with
    /// a complete date range only those whose file dates match. Empty when the
    /// folder's cancellation token is set while the dates are checked.
    std::unordered_set<PimItem> pathMatches(const SearchParameters& parameters);
    /// The documents whose lower-cased path contains the lower-cased `text`
    /// ("" matches all), one per path: the catalogue's, and while it does not
    /// hold the whole folder yet also the stored ones it lacks. Order unspecified.
    std::vector<PimItem> itemsWithPathContaining(const std::string& text) const;
    /// 1-based numbers of the document's pages that hold the terms.
    std::vector<std::int64_t> hitPages(std::uint32_t combinedHash, const std::vector<SearchHitPages::Term>& terms,
                                       const std::optional<std::filesystem::path>& fileUrl);
    /// A document to find hit pages of, with the PDF to read when it has no
    /// stored lines: its file is opened through the folder (openDocumentFile).
    struct HitPagesDocument {
        std::uint32_t combinedHash = 0;
        std::optional<std::filesystem::path> fileUrl;
    };
    /// hitPages() of several documents at once: the stored lines of each
    /// shard's documents are read together, and the PDFs in parallel. One
    /// result per document, in order.
    std::vector<std::vector<std::int64_t>> hitPages(const std::vector<HitPagesDocument>& documents,
                                                    const std::vector<SearchHitPages::Term>& terms);
    /// Deletes the documents' full-text and number rows (both stores in
    /// parallel). An empty set touches no store.
    void deleteIndexRows(const std::set<std::uint32_t>& combinedHashes);

    /// The process-wide bound on concurrent PDF text-layer reads: 4 units,
    /// created on first use.
    static storage::AsyncSemaphore& textLayerSemaphore();

private:
    bool namesThisFolder(const SearchParameters& parameters) const;
    processing::DocumentFileOpening openDocumentFile(const std::string& urlString) const;
    /// This folder's full-text input of `query` (refoldPending set while the
    /// folder's folding is old); nothing when it doesn't name this folder or
    /// holds too many words.
    std::optional<storage::FtsQueryInput> ftsInput(const Query& query) const;
    /// The input of a folder whose folding is old, folded the previous way.
    static storage::FtsQueryInput legacyInput(const Query& query);
    std::vector<PimItem> items(const std::set<std::uint32_t>& combinedHashes) const;

    FolderIndexParts parts;
};

} // namespace trovix::indexing
