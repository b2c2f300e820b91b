#pragma once
// One search over every selected searchable folder (and the mail index, when
// one is given), from the query to the merged, sorted, limited hit list:
//
//   1. the mail search runs beside the folder search;
//   2. searchFolders: `workerCount` workers take the selected folders one at a
//      time and ask each registered folder's FolderSearch with the limit (so
//      at most that many folders are searched at once); a document under two
//      nested registered folders is one hit (by path). The fan-out
//      (FolderFanOut.hpp) and the path de-duplication (HitMerge.hpp) are the
//      ones the HTTP API's search uses as well;
//   3. mergeAndLimit (HitMerge.hpp) merges, sorts and cuts the hits;
//   4. hits whose file is gone are dropped (mail hits are not tested); the
//      total keeps counting them;
//   5. under the relevance order the hits are ordered by match count
//      (MatchCounts.hpp).
// Cancellation is cooperative: the workers test `stop` before each folder,
// the run after the merge and before it returns, the match counts throughout.
// Nothing here reports an error: a folder without a data manager contributes
// nothing, and one that is still opening is named in the result, so that the
// list says its hits are missing. Blocking; run it on a thread of its own, never the main thread.

#include "Trovix/search/HitMerge.hpp"
#include "Trovix/search/MatchCounts.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::search {

/// The mail part of a search: the mail hits for the parameters, at most
/// `limit` of them. Called on a thread of the search.
using MailSearch = std::function<MailSearchResult(const SearchParameters& parameters, std::int64_t limit)>;

/// Workers of one folder search.
inline constexpr std::size_t folderSearchWorkers = 4;

struct FolderHits {
    std::vector<PimItem> items;
    /// Some folder answered `limit` hits or more: there may be more.
    bool cutShort = false;
    /// The selected folders that are still opening and could not answer.
    std::vector<std::string> openingFolders;
};

/// Step 2. Spare workers (more than folders) find nothing; a worker that sees
/// `stop` drops what it found.
FolderHits searchFolders(const indexing::CoreManagerData& registry, const SearchParameters& parameters,
                         std::size_t workerCount, std::int64_t limit, std::stop_token stop);

/// Step 4: the hits whose file still exists (mail hits always), in order.
std::vector<PimItem> existingItems(std::vector<PimItem> hits);

struct SearchRunResult {
    std::vector<PimItem> items;
    ResultTotal total;
    /// The match counts, under the relevance order only.
    std::optional<MatchCounts> relevanceCounts;
    /// The selected folders that are still opening: their hits are missing.
    std::vector<std::string> openingFolders;
};

/// Steps 1 to 5; nothing when `stop` was requested before the result was
/// complete. Throws MyCancellationError when it is requested while the match
/// counts are computed. `mailSearch` may be empty (no mail source).
std::optional<SearchRunResult> runSearch(const indexing::CoreManagerData& registry, const SearchParameters& parameters,
                                         std::int64_t limit, const MailSearch& mailSearch, std::stop_token stop);

} // namespace trovix::search
