#pragma once
// Match counts and the relevance order: how often the query's phrases and
// included words occur in each hit's indexed text, and the hits ordered by
// that count, highest first.
//
// A count is read afresh from the document's full-text shard for every hit;
// nothing is cached between searches. A hit whose folder is not registered,
// or whose shard holds no text for it (a mail hit, a document removed since
// the search), counts 0. Excluded terms are never counted.

#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::search {

/// The search was cancelled while its match counts were computed.
struct MyCancellationError : std::runtime_error {
    MyCancellationError() : std::runtime_error("search cancelled") {}
};

/// Match count per combined hash.
using MatchCounts = std::unordered_map<std::uint32_t, std::int64_t>;

/// The terms to count: the phrases, then the included words, those with at
/// least minSearchCharCount characters; each in the current and the previous
/// folding, trimmed of blanks and tabs; empty and repeated ones dropped.
std::vector<std::string> matchCountTerms(const SearchParameters& parameters);

/// Occurrences of all terms in `text`: both lower-cased, each term counted
/// without overlaps, canonically equivalent sequences equal; 0 without terms.
std::int64_t countOccurrences(std::string_view text, const std::vector<std::string>& terms);

struct MatchCountOrder {
    std::vector<PimItem> items; ///< highest count first; equal counts in no fixed order
    MatchCounts counts;
};

/// The hits ordered by match count, with the counts. Without terms the list
/// comes back unchanged with no counts. The texts are read in parallel, a
/// bounded number at a time, each shard held only while its text is read.
/// Throws MyCancellationError when `stop` is requested before the end. Any
/// thread but the main thread (it blocks on the shards).
MatchCountOrder sortByMatchCount(std::vector<PimItem> items, const SearchParameters& parameters,
                                 const indexing::CoreManagerData& registry, std::stop_token stop);

} // namespace trovix::search
