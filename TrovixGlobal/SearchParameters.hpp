#pragma once
// One search request as the system passes it around: the query text, the
// folders to search, the result order, an optional date range and the
// matching options. Two values are compared to decide whether a search must
// run again, so every field takes part in equality.
//
// DateSearchParameters picks which document dates a date range applies to;
// SortOrders names the result orders and is kept in the settings by raw text.
//
// The query language of `searchText` (rules in SearchParameters.cpp):
//   word          an included term
//   -word         an excluded term (the dash is U+002D only)
//   "a phrase"    text between an opener and one of its closers: " ", ' ',
//                 « », „ “ or „ ”, “ ”; only the phrase's own closers end it
//   foo-bar       split into its parts, or a phrase when a part is too short
//   -42           a number, when the query holds nothing but excluded terms
// Words are separated by U+0020 only. Characters are extended grapheme
// clusters and compare by canonical equivalence. Every operation is pure,
// never fails and may run on any thread.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

/// Orders of the result list. The raw values equal the case names.
enum class SortOrders { a2z, z2a, new2Old, old2New, relevance, recentlyAdded };

/// The case for an exact raw text ("recentlyAdded"); nothing for any other text.
std::optional<SortOrders> sortOrdersFromRawValue(std::string_view raw);
std::string_view rawValue(SortOrders order);

/// A set of document dates, stored as a bit mask.
class DateSearchParameters {
public:
    static const DateSearchParameters creationDate;     ///< 1: the file's creation date
    static const DateSearchParameters modificationDate; ///< 2: the file's modification date
    static const DateSearchParameters contentCreated;   ///< 4: the content-creation date

    constexpr DateSearchParameters() = default;
    constexpr explicit DateSearchParameters(std::int64_t raw) : raw(raw) {}
    constexpr DateSearchParameters(std::initializer_list<DateSearchParameters> options) {
        for (auto o : options) raw |= o.raw;
    }

    constexpr std::int64_t rawValue() const { return raw; }
    constexpr bool isEmpty() const { return raw == 0; }
    /// True when every option of `other` is in this set.
    constexpr bool contains(DateSearchParameters other) const { return (raw & other.raw) == other.raw; }
    constexpr bool isSubset(DateSearchParameters of) const { return of.contains(*this); }
    constexpr bool isSuperset(DateSearchParameters of) const { return contains(of); }
    constexpr DateSearchParameters unionWith(DateSearchParameters o) const { return DateSearchParameters(raw | o.raw); }
    constexpr DateSearchParameters intersection(DateSearchParameters o) const {
        return DateSearchParameters(raw & o.raw);
    }
    constexpr void insert(DateSearchParameters o) { raw |= o.raw; }
    constexpr void remove(DateSearchParameters o) { raw &= ~o.raw; }

    friend constexpr DateSearchParameters operator|(DateSearchParameters a, DateSearchParameters b) {
        return a.unionWith(b);
    }
    friend constexpr DateSearchParameters operator&(DateSearchParameters a, DateSearchParameters b) {
        return a.intersection(b);
    }
    friend constexpr bool operator==(DateSearchParameters, DateSearchParameters) = default;

private:
    std::int64_t raw = 0;
};

inline constexpr DateSearchParameters DateSearchParameters::creationDate{1};
inline constexpr DateSearchParameters DateSearchParameters::modificationDate{2};
inline constexpr DateSearchParameters DateSearchParameters::contentCreated{4};

/// The Apple Mail source's entry in SearchParameters::rootFolderUrlStrings: a
/// fixed text, never a translated title, so a stored search scope means the
/// same in every language.
inline constexpr std::string_view appleMailSourceIdentifier = "###appleMailSourceIdentifier###";

struct SearchParameters {
    /// The two given fields; every other field takes its default.
    SearchParameters(std::set<std::string> rootFolderUrlStrings, SortOrders sortOrder);
    /// Every field except minSearchCharCount, legacyFolding and refoldPending.
    SearchParameters(std::set<std::string> rootFolderUrlStrings, std::optional<std::filesystem::path> searchInsideUrl,
                     std::string searchText, SortOrders sortOrder, std::optional<platform::WallTime> startDate,
                     std::optional<platform::WallTime> endDate, DateSearchParameters dateSearchParameter,
                     bool searchWithQuotes, bool fuzzySearch);

    /// URL texts of the searchable folders selected for the search.
    std::set<std::string> rootFolderUrlStrings;
    /// Limits the search to one folder inside a searchable folder.
    std::optional<std::filesystem::path> searchInsideUrl;
    std::string searchText;
    SortOrders sortOrder;
    std::optional<platform::WallTime> startDate;
    std::optional<platform::WallTime> endDate;
    /// Which document dates the range applies to; all three by default.
    DateSearchParameters dateSearchParameter{DateSearchParameters::creationDate, DateSearchParameters::modificationDate,
                                             DateSearchParameters::contentCreated};
    /// The query is searched as one quoted phrase.
    bool searchWithQuotes = false;
    /// Characters the query needs before a search runs.
    std::int64_t minSearchCharCount = 3;
    bool fuzzySearch = true;
    /// Fold the query with the previous folding rules, to match rows stored before a refold.
    bool legacyFolding = false;
    /// The searched folder's index has not been refolded to the current folding yet.
    bool refoldPending = false;

    /// All twelve fields equal; texts (the query and the folder texts) compare
    /// by Unicode canonical equivalence, the folder sets as sets.
    friend bool operator==(const SearchParameters& a, const SearchParameters& b);

    /// The quoted phrases, in order (queryPhrases of searchText).
    std::vector<std::string> tokenize() const;
    /// The excluded terms without their dash, in order, duplicates kept.
    std::vector<std::string> terms() const;
    /// The included single words, in order, duplicates kept.
    std::vector<std::string> includedTerms() const;
    /// A copy whose searchText is cleaned for searching: backslashes removed,
    /// hyphenated words split (splitHyphenatedTerms with minSearchCharCount)
    /// and, in a query of excluded terms only, negative numbers made positive.
    SearchParameters sanitized() const;
};

/// The three parts of a query text, read in one pass: linear in its length.
struct QueryParts {
    std::vector<std::string> phrases;       ///< queryPhrases
    std::vector<std::string> excludedTerms; ///< queryExcludedTerms
    std::vector<std::string> includedTerms; ///< queryIncludedTerms
};
QueryParts queryParts(std::string_view searchText);

/// The quoted phrases of a query text: what stands between an opener and one
/// of its closers, untrimmed; empty phrases and an unclosed one are dropped.
std::vector<std::string> queryPhrases(std::string_view searchText);
/// The excluded terms: each blank-separated word that begins with the dash
/// and has more after it gives that rest, unless it equals a word of a phrase.
std::vector<std::string> queryExcludedTerms(std::string_view searchText);
/// The included words: the text without its quoted phrases (each phrase read
/// by queryPhrases left out with its quotes), split at blanks, each trimmed of
/// white space; those not empty, not beginning with the dash and not an
/// excluded term (trimmed).
std::vector<std::string> queryIncludedTerms(std::string_view searchText);

/// The quote characters: every opener and closer of the query language.
const std::vector<std::string_view>& quoteCharacters();
/// Every word outside quotes (words end at white space and at an opening
/// quote) replaced by splitHyphenatedTerm of it; everything else is copied.
std::string splitHyphenatedTerms(std::string_view text, std::int64_t minimumLength);
/// A word whose dashes between two letters or numbers split it into parts:
/// the parts joined by blanks when each has `minimumLength` characters, else
/// the whole word in straight double quotes. A word beginning with the dash,
/// holding a quote character or without such a dash is returned unchanged.
std::string splitHyphenatedTerm(std::string_view word, std::int64_t minimumLength,
                                const std::vector<std::string_view>& quoteCharacters);

} // namespace trovix

template <> struct std::hash<trovix::SortOrders> {
    std::size_t operator()(trovix::SortOrders order) const noexcept {
        return std::hash<std::string_view>{}(trovix::rawValue(order));
    }
};
