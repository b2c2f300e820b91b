#pragma once
// The bodies of the remote control's routes that take one, read and checked
// before the window is asked (step 1 of NavigationHandler.hpp's frame): each
// decoder gives the request, or the 400 "bad_request" its route answers with,
// so a body that fails changes nothing in the window. What a request means
// for the window (a position in the current list, the page of the shown
// document) is decided in the window step. Pure; any thread.
//
//   navigate  {"direction": "up" | "down" | "first" | "last"}
//   select    {"index"?: Int, "document_id"?: String}: a given index decides
//             alone, an empty document id counts as none
//   search    {"query": String}, within the API's query length
//   show      {"document_id": String, "query"?: String, "page"?: Int}
//   page      {"action"?: "first" | "previous" | "next" | "last",
//             "page_index"?: Int, "page_number"?: Int}
//   sort      {"sort_order"? (or "sort"), "folder_sort_order"?}: at least one
//   filters   {"show_panel"?, "reset"?, "file_types"?, "finder_tags"?,
//             "file_size_min"?, "file_size_max"?, "date_range_min"?,
//             "date_range_max"?, "page_count_min"?, "page_count_max"?,
//             "root_folders"?, "minimum_match_count"?}; a missing or null
//             member is not given, a date is NavigationSortDates.hpp's or ""
//             to remove it

#include "Platform/Clock.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/search/FileTypeCategory.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::app::remote {

/// A decoded body, or the answer that refuses it.
template <class Body> using DecodedBody = std::variant<Body, api::ApiResponse>;

enum class NavigateDirection { up, down, first, last };
/// "up", "down", "first", "last".
std::string_view rawValue(NavigateDirection direction);
DecodedBody<NavigateDirection> decodeNavigateBody(const std::optional<std::string>& body);

/// What to select: a position, a document id as sent, or nothing usable.
struct NoSelectTarget {};
using SelectTarget = std::variant<std::int64_t, std::string, NoSelectTarget>;
DecodedBody<SelectTarget> decodeSelectBody(const std::optional<std::string>& body);

/// The query, as sent.
DecodedBody<std::string> decodeSearchBody(const std::optional<std::string>& body);

struct ShowBody {
    /// The document id as sent.
    std::string documentIdSent;
    /// documentIdSent without surrounding spaces and tabs.
    std::string documentIdText;
    /// Without surrounding white space; never empty.
    std::optional<std::string> query;
    /// As sent, 1-based; the route checks it after the document id.
    std::optional<std::int64_t> page;
};
DecodedBody<ShowBody> decodeShowBody(const std::optional<std::string>& body);

struct PageRequest {
    std::optional<std::string> action;
    std::optional<std::int64_t> pageIndex;
    std::optional<std::int64_t> pageNumber;
};
DecodedBody<PageRequest> decodePageBody(const std::optional<std::string>& body);
/// The page (0-based) `request` asks for on a document of `count` > 0 pages
/// now showing page `current`, or the message of the refusal.
std::variant<std::string, std::int64_t> targetPage(const PageRequest& request, std::int64_t current,
                                                   std::int64_t count);

/// The orders each list takes, in the order the replies name them. The
/// folder view has no relevance: its rows are not hits.
inline constexpr std::array<SortOrders, 6> searchSortOrders{SortOrders::a2z,     SortOrders::z2a,
                                                            SortOrders::new2Old, SortOrders::old2New,
                                                            SortOrders::relevance, SortOrders::recentlyAdded};
inline constexpr std::array<SortOrders, 5> folderSortOrders{SortOrders::a2z, SortOrders::z2a, SortOrders::new2Old,
                                                            SortOrders::old2New, SortOrders::recentlyAdded};
struct SortRequest {
    std::optional<SortOrders> search;
    std::optional<SortOrders> folder;
};
DecodedBody<SortRequest> decodeSortBody(const std::optional<std::string>& body);

/// A checked filter request: what it changes, with nothing left to fail.
struct FilterChange {
    bool reset = false;
    std::optional<bool> showPanel;
    std::optional<std::set<search::FileTypeCategory>> fileTypes;
    std::optional<std::set<std::string>> finderTags;
    std::optional<std::int64_t> fileSizeMin;
    std::optional<std::int64_t> fileSizeMax;
    /// Given: the new bound, or nothing to clear it.
    std::optional<std::optional<platform::WallTime>> dateRangeMin;
    std::optional<std::optional<platform::WallTime>> dateRangeMax;
    std::optional<std::int64_t> pageCountMin;
    std::optional<std::int64_t> pageCountMax;
    std::optional<std::set<std::string>> rootFolders;
    std::optional<std::int64_t> minimumMatchCount;
};
/// The file types are checked first, then the dates; the first fault is the refusal.
DecodedBody<FilterChange> decodeFiltersBody(const std::optional<std::string>& body);

} // namespace trovix::app::remote
