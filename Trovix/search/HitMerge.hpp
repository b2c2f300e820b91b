#pragma once
// Merge, sort and limit of the hits of one search: the folder hits and the
// mail hits become one list without duplicates, sorted for the chosen order
// and cut to the result limit, with the total the list header reports.
//
//   (1) One hit per urlString (canonically equivalent texts are one); folder
//       hits come first, so a mail hit never displaces a folder hit.
//   (2) total = distinct folder hits + the mail total as the mail search
//       reports it; hits dropped later (their file is gone) still count.
//   (3) The total is atLeast when a source stopped at the limit, else exact
//       when the list was cut, else complete.
//   (4) Sorting is stable; equal keys keep their input order.
// Only the hits that are kept are put in order, each hit's key is computed
// once, and no hit is copied before it is kept.
//
// The ranking pieces below serve the result list's merge and the HTTP API's
// ranking alike: path de-duplication without copying paths, name keys
// without copying ASCII names, and the first hits of a stable sort.
// Pure functions, any thread.

#include "Platform/Clock.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::search {

/// The limit that means "no limit".
inline constexpr std::int64_t unlimitedResults = std::numeric_limits<std::int64_t>::max();

/// The result limit of the setting "limitSearchResultsTypeKey": 0 → 25,
/// 1 → 100, 2 → 250, 3 → 500, 4 → 1000, any other value unlimited.
std::int64_t resultLimit(std::int64_t limitSearchResultsType);
/// The limit of the setting as stored now (default 2).
std::int64_t resultLimit(const platform::SettingsStore& settings);

/// How many hits a result stands for beyond those it lists.
class ResultTotal {
public:
    enum class Kind { exact, atLeast, complete };

    /// The list was cut to the limit; `count` hits exist.
    static ResultTotal exact(std::int64_t count) { return {Kind::exact, count}; }
    /// A source stopped at the limit; at least `count` hits exist.
    static ResultTotal atLeast(std::int64_t count) { return {Kind::atLeast, count}; }
    /// Every hit is listed.
    static ResultTotal complete() { return {Kind::complete, 0}; }
    ResultTotal() = default;

    Kind kind() const { return kind_; }
    /// The count of exact and atLeast; 0 for complete.
    std::int64_t count() const { return count_; }

    friend bool operator==(const ResultTotal&, const ResultTotal&) = default;

private:
    ResultTotal(Kind kind, std::int64_t count) : kind_(kind), count_(count) {}
    Kind kind_ = Kind::complete;
    std::int64_t count_ = 0;
};

/// What the mail index answered for one search.
struct MailSearchResult {
    std::vector<PimItem> items;     ///< at most the limit
    std::int64_t totalCount = 0;    ///< matching mails as far as known
    bool totalIsLowerBound = false; ///< more may match than totalCount says
};

struct MergedHits {
    std::vector<PimItem> items;
    ResultTotal total;
};

/// Rules (1) to (3): the merged list, sorted by `order` and cut to `limit`.
MergedHits mergeAndLimit(const std::vector<PimItem>& folderHits, bool folderCutShort, const MailSearchResult& mail,
                         SortOrders order, std::int64_t limit);

/// The hits in `order`: by name key (file name lower-cased, compared by
/// scalar values of its composed form, no locale) for a2z and z2a; by
/// modification date for new2Old, old2New and relevance (newest first); by
/// added date for recentlyAdded (latest first). Stable.
std::vector<PimItem> sortedItems(std::vector<PimItem> items, SortOrders order);

/// The name key of the name orders: the file name lower-cased with the
/// default full mapping (no locale rules), then composed; compared by scalar
/// values.
std::string sortNameKey(std::string_view fileName);

/// True when `a` was added later than `b` (PimItem::addedDate).
bool addedLater(const PimItem& a, const PimItem& b);

/// The name key of `fileName` as nameBefore compares it: an ASCII name stands
/// for its own key (no copy); any other name's sortNameKey is kept in `keys`.
std::string_view nameKeyView(std::string_view fileName, std::deque<std::string>& keys);

/// True when name key `a` (from nameKeyView) sorts before `b`, as the
/// sortNameKey texts compare: ASCII letters are lower-cased while compared,
/// other keys are lower-case already.
bool nameBefore(std::string_view a, std::string_view b);

/// For paths in arrival order: whether each is the first of its text (a
/// later equal path is a duplicate). The paths are not copied.
std::vector<bool> firstOfEachPath(const std::vector<std::string_view>& paths);
/// As above, with each path's std::hash<std::string_view> given (`hashes[i]`
/// of `paths[i]`), worked out where the path was read.
std::vector<bool> firstOfEachPath(const std::vector<std::string_view>& paths, const std::vector<std::size_t>& hashes);

/// What a hit is ranked by: its date (modified; added under recentlyAdded;
/// a mail's received date), its match count and its name key (nameKeyView).
/// A ranking that leaves a key at its default lets that key tie.
struct RankKeys {
    platform::WallTime date{};
    std::int64_t matchCount = 1;
    std::string_view name{};
};

/// The one ranking rule of the result list and the HTTP API: true when `a`
/// comes before `b` in `order`.
///   a2z / z2a               name (nameBefore) ascending / descending
///   new2Old, recentlyAdded  date descending, then name ascending
///   old2New                 date ascending, then name ascending
///   relevance               match count descending, then date descending, then name
/// Equal keys rank neither way (stableTopPositions keeps their order).
bool rankedBefore(const RankKeys& a, const RankKeys& b, SortOrders order);

/// The first `end` positions of 0 ... count-1 in a stable sort by `before`
/// (a strict weak order on positions): equal ones keep their position order.
/// Only those are put in order.
template <typename Before>
std::vector<std::uint32_t> stableTopPositions(std::size_t count, std::size_t end, Before&& before) {
    std::vector<std::uint32_t> positions(count);
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    end = std::min(end, count);
    const auto stable = [&](std::uint32_t a, std::uint32_t b) {
        if (before(a, b)) return true;
        return !before(b, a) && a < b;
    };
    // A window of most of the list is cheaper as one full sort.
    if (end * 2 >= count)
        std::sort(positions.begin(), positions.end(), stable);
    else
        std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(end), positions.end(),
                          stable);
    positions.resize(end);
    return positions;
}

} // namespace trovix::search
