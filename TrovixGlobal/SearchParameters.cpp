#include "TrovixGlobal/SearchParameters.hpp"

#include "UlaTools/Utf8.hpp"

#include <array>
#include <utility>

namespace trovix {
namespace {

constexpr std::array<std::pair<SortOrders, std::string_view>, 6> sortOrderNames{{
    {SortOrders::a2z, "a2z"},
    {SortOrders::z2a, "z2a"},
    {SortOrders::new2Old, "new2Old"},
    {SortOrders::old2New, "old2New"},
    {SortOrders::relevance, "relevance"},
    {SortOrders::recentlyAdded, "recentlyAdded"},
}};

std::set<std::string> composedSet(const std::set<std::string>& texts) {
    std::set<std::string> out;
    for (const auto& t : texts) out.insert(ula::composedIfUtf8(t));
    return out;
}

} // namespace

std::optional<SortOrders> sortOrdersFromRawValue(std::string_view raw) {
    for (const auto& [order, name] : sortOrderNames)
        if (name == raw) return order;
    return std::nullopt;
}

std::string_view rawValue(SortOrders order) {
    for (const auto& [o, name] : sortOrderNames)
        if (o == order) return name;
    return {};
}

SearchParameters::SearchParameters(std::set<std::string> rootFolderUrlStrings, SortOrders sortOrder)
    : rootFolderUrlStrings(std::move(rootFolderUrlStrings)), sortOrder(sortOrder) {}

SearchParameters::SearchParameters(std::set<std::string> rootFolderUrlStrings,
                                   std::optional<std::filesystem::path> searchInsideUrl, std::string searchText,
                                   SortOrders sortOrder, std::optional<platform::WallTime> startDate,
                                   std::optional<platform::WallTime> endDate, DateSearchParameters dateSearchParameter,
                                   bool searchWithQuotes, bool fuzzySearch)
    : rootFolderUrlStrings(std::move(rootFolderUrlStrings)), searchInsideUrl(std::move(searchInsideUrl)),
      searchText(std::move(searchText)), sortOrder(sortOrder), startDate(startDate), endDate(endDate),
      dateSearchParameter(dateSearchParameter), searchWithQuotes(searchWithQuotes), fuzzySearch(fuzzySearch) {}

bool operator==(const SearchParameters& a, const SearchParameters& b) {
    // Cheap fields first; the texts need composing only when the bytes differ.
    if (a.sortOrder != b.sortOrder || a.startDate != b.startDate || a.endDate != b.endDate ||
        a.dateSearchParameter != b.dateSearchParameter || a.searchWithQuotes != b.searchWithQuotes ||
        a.minSearchCharCount != b.minSearchCharCount || a.fuzzySearch != b.fuzzySearch ||
        a.legacyFolding != b.legacyFolding || a.refoldPending != b.refoldPending ||
        a.searchInsideUrl != b.searchInsideUrl)
        return false;
    if (a.searchText != b.searchText &&
        ula::composedIfUtf8(a.searchText) != ula::composedIfUtf8(b.searchText))
        return false;
    if (a.rootFolderUrlStrings != b.rootFolderUrlStrings &&
        composedSet(a.rootFolderUrlStrings) != composedSet(b.rootFolderUrlStrings))
        return false;
    return true;
}

} // namespace trovix
