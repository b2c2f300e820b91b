#pragma once
// One search request as the system passes it around: the query text, the
// folders to search, the result order, an optional date range and the
// matching options. Two values are compared to decide whether a search must
// run again, so every field takes part in equality.
//
// DateSearchParameters picks which document dates a date range applies to;
// SortOrders names the result orders and is kept in the settings by raw text.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trovix {

/// Orders of the result list. The raw values equal the case names.
enum class SortOrders { a2z, z2a, new2Old, old2New, relevance, recentlyAdded };

/// The case for an exact raw text ("recentlyAdded"); nothing for any other text.
std::optional<SortOrders> sortOrdersFromRawValue(std::string_view raw);
std::string_view rawValue(SortOrders order);

/// A set of document dates, stored as a bit mask.
class DateSearchParameters {
public:
    static const DateSearchParameters creationDate;      ///< 1: the file's creation date
    static const DateSearchParameters modificationDate;  ///< 2: the file's modification date
    static const DateSearchParameters contentCreated;    ///< 4: the content-creation date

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
};

} // namespace trovix

template <> struct std::hash<trovix::SortOrders> {
    std::size_t operator()(trovix::SortOrders order) const noexcept {
        return std::hash<std::string_view>{}(trovix::rawValue(order));
    }
};
