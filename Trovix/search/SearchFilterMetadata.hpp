#pragma once
// The values the search filter offers for one result list: the ranges of file
// size, modification date, page count and match count, the file type
// categories that occur, the file tags with the number of documents carrying
// each, and the number of documents per searchable folder.
//
// Sizes and tags are read from the disk for every document (a mail hit has
// size 0 and no tags without a read), at most filterFileReaders at a time,
// and taken in the order the reads finish: the tag list keeps the order in
// which names were first met, which follows the reads and is not sorted. Tag
// names and folder paths that are canonically equivalent count as one, under
// the spelling met first. Nothing is cached between computations.

#include "Trovix/search/FileTypeCategory.hpp"
#include "Trovix/search/MatchCounts.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace trovix::search {

/// lowerBound ... upperBound, both included.
template <typename T> struct ClosedRange {
    T lowerBound;
    T upperBound;
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

struct SearchFilterMetadata {
    ClosedRange<std::int64_t> fileSizeRange{0, 0}; ///< bytes
    ClosedRange<WallTime> dateRange;               ///< of fileModifiedDate
    ClosedRange<std::int64_t> pageCountRange{0, 0};
    std::set<FileTypeCategory> availableFileTypes;
    std::vector<std::string> availableFinderTags; ///< each once, in the order first met
    /// Per tag name, the number of documents carrying it (a count, not a colour).
    std::map<std::string, std::int64_t> availableFinderTagColors;
    /// Per searchable-folder path (a document's rootFolderUrl), its documents.
    std::map<std::string, std::int64_t> rootFolderCounts;
    ClosedRange<std::int64_t> matchCountRange{0, 0};
    /// A computation for the latest result list is running.
    bool isLoading = false;

    /// The value before the first computation, built once on first use:
    /// every range 0 ... 0 but the dates, which run from the time of that use
    /// to a moment later.
    static const SearchFilterMetadata& empty();

    friend bool operator==(const SearchFilterMetadata&, const SearchFilterMetadata&) = default;
};

/// File reads of one computation that run at once. The reads are cheap
/// (lstat, getxattr) but a result list holds up to thousands of documents,
/// often on one disk; a few readers keep the disk busy without flooding it.
inline constexpr std::size_t filterFileReaders = 8;

/// The metadata of `items` with their match counts (a hit without an entry
/// counts 0), isLoading false. An empty list gives the ranges of empty() with
/// the dates read now. Nothing when `stop` is requested before the end.
/// Blocks on the disk: not on the main thread.
std::optional<SearchFilterMetadata> computeSearchFilterMetadata(const std::vector<PimItem>& items,
                                                                const MatchCounts& matchCounts, std::stop_token stop);

} // namespace trovix::search
