#pragma once
// How a search request becomes an FTS4 query on one shard: the parts of the
// query text, the MATCH terms, the excluded-term conditions, the date range
// and the order. Shared by the full-text and number stores.
//
// Safety rules (user text never changes what the SQL means beyond the query
// language):
//   (1) The MATCH text is always a bound parameter. Of the user's text only
//       token characters reach it: the characters FTS4's simple tokenizer keeps
//       in a word (ASCII letters and digits, everything from U+0080 on except
//       control characters). Everything else, the query syntax " * ^ : ( ) -,
//       NUL and other control characters, separates words as it does in the
//       stored text; only the quotes, stars and blanks this module adds remain.
//   (2) Excluded terms are bound LIKE patterns with %, _ and \ escaped and
//       control characters blanked.
//   (3) A query with no MATCH term and no complete date range has no results,
//       with one exception: the typed query (the result list's search) of a
//       query that holds only excluded terms finds every row without them
//       (isExclusionOnly). A query whose included words are all too short
//       never lists every row.
//   (4) A folder restriction (searchInsidePath) is a SQL condition, so each
//       shard's LIMIT counts only rows inside that folder. A path that is not
//       valid UTF-8 keeps its bytes, as the stored paths do.
//   (5) Repeated MATCH terms and excluded forms are searched once, and the
//       per-folder search refuses a query of more than maxQueryTerms words
//       (exceedsTermLimit): the cost of a shard query grows with its words, and
//       writers of the shard wait while it runs.
//   (6) queryInput() reads the query text once and keeps the terms with the
//       input, so the shards of one search share them instead of each reading
//       the text again; the work grows linearly with the text.
// Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {
struct SearchParameters;
}

namespace trovix::storage {

/// The MATCH terms and excluded forms of one query text (rule 6).
struct FtsPreparedTerms;

/// Result order of a shard query.
enum class FtsOrder { fileNameAscending, fileNameDescending, newestFirst, oldestFirst, recentlyAddedFirst };

/// Everything the stores read of a search request.
struct FtsQueryInput {
    std::string searchText;
    std::int64_t minSearchCharCount = 3;
    bool legacyFolding = false;
    bool refoldPending = false;
    bool searchWithQuotes = false;
    std::optional<std::string> searchInsidePath; ///< composed (NFC) path text
    std::optional<double> startDate;             ///< seconds since 1970
    std::optional<double> endDate;
    std::int64_t dateSearchParameter = 7; ///< 1 creation, 2 modification, 4 content created
    FtsOrder order = FtsOrder::newestFirst;
    /// Set by queryInput(); used only while searchText, minSearchCharCount,
    /// legacyFolding and refoldPending are what it was made from.
    std::shared_ptr<const FtsPreparedTerms> prepared;

    bool hasDateRange() const { return startDate && endDate; }
};

/// The stores' view of a SearchParameters value, with its terms prepared.
FtsQueryInput queryInput(const SearchParameters& parameters);

// --- Building blocks ------------------------------------------------------------

/// Most words one query may search for (rule 5): far more than anyone types,
/// few enough that a shard query stays short.
inline constexpr std::size_t maxQueryTerms = 64;

/// The MATCH terms: one phrase term per long-enough phrase, then the prefix
/// terms of each long-enough piece of the included terms (see FtsQuery.cpp);
/// each distinct term once, in order of first occurrence.
std::vector<std::string> longEnoughTerms(const FtsQueryInput& query, bool quoteNumberGroups);
/// The folded forms of each long-enough excluded term (current folding, plus the
/// previous one when refoldPending or legacyFolding and it differs), each
/// distinct form once; empty forms are left out, since they would exclude
/// every row.
std::vector<std::string> excludedTermForms(const FtsQueryInput& query);
/// The most excluded forms a MATCH text names. Each NOT is one more level of
/// FTS4's expression tree, which is refused beyond 12 levels; below 64 terms,
/// whose ANDs FTS4 balances, six always fit.
inline constexpr std::size_t maxExcludedPrefixes = 6;
/// The MATCH text of a shard query: the MATCH terms joined by blanks, then
/// " NOT <form>*" for each of the first maxExcludedPrefixes excluded forms of
/// ASCII letters and digits only (lower-cased), so the index drops the rows
/// with a word that starts with one before their text is read; nothing when
/// there are no MATCH terms.
std::optional<std::string> matchText(const FtsQueryInput& query, bool quoteNumberGroups);
/// True when the query holds no phrase and no included word, and at least
/// one excluded form (rule 3).
bool isExclusionOnly(const FtsQueryInput& query);
/// Number of words the query searches for: the words of its MATCH terms plus
/// its excluded forms.
std::size_t queryTermCount(const FtsQueryInput& query);
/// True when queryTermCount is above maxQueryTerms.
bool exceedsTermLimit(const FtsQueryInput& query);
/// "%" + text with \, % and _ escaped by \ + "%", for "LIKE ? ESCAPE '\'".
std::string containsPattern(std::string_view text);
/// The date columns a date condition tests, any one of them in the range.
struct DateColumns {
    bool creation = false;
    bool modification = false;
    bool contentCreated = false;
};
/// The columns of dateFilterSql (`typedQuery` false) or of
/// dateFilterExpressionSql (`typedQuery` true) for `rawValue`.
DateColumns dateFilterColumns(std::int64_t rawValue, bool typedQuery);
/// The date condition over the selected date columns, bounds inclusive, OR
/// between columns; all three columns when none of the three bits is set.
std::string dateFilterSql(std::int64_t rawValue, double start, double end);
/// The same condition as the typed query builds it: raw values 1 to 6 select
/// their columns, every other value all three.
std::string dateFilterExpressionSql(std::int64_t rawValue, double start, double end);
/// Shortest decimal text that reads back as the same double, with a decimal point.
std::string decimalText(double value);
/// True when any UTF-8 byte is 0x80 or above.
bool containsNonAscii(std::string_view text);
/// Hits of all phrases in column 0 of the row from a matchinfo 'pcy' blob
/// (p phrases, c columns, then the row's hits of each phrase in each column);
/// at least 1. For the queries the stores build (terms, prefixes and phrases
/// that must all match, no OR or NEAR) 'y' gives the numbers of the first of
/// each triple of 'x', without 'x''s counts over all rows, which cost a pass
/// over every matching row's positions at the first row.
std::int64_t matchCountFromMatchInfo(const void* blob, std::size_t bytes);
/// Canonical composition (NFC) of a valid UTF-8 text; other bytes unchanged.
std::string composed(std::string_view text);

} // namespace trovix::storage
