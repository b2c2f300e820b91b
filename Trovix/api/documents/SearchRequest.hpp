#pragma once
// The wire format of POST /api/v1/search.
//
// Request body (all keys but `query` optional; JSON null counts as absent,
// except for `query`; a present key of another type makes the body invalid):
//   query               string, at least 3 characters (grapheme clusters),
//                                 at most maxQueryBytes bytes
//   folders             [string]  folder paths; absent or [] → the folders
//                                 selected in the application
//   sort_order          string    newest|new2old, oldest|old2new, a2z|name_asc,
//                                 z2a|name_desc, relevance, recently_added|
//                                 recentlyadded|added (any case); else newest
//   exact_phrase        bool      the query as one phrase
//   fuzzy               bool      read, without effect
//   date_filter         {field, from?, to?}  field created|modified|
//                                 content_created (exactly), else all three;
//                                 from/to "yyyy-mm-dd": from at 00:00:00 UTC,
//                                 to at 23:59:59 local time of the day that
//                                 midnight UTC falls on; unreadable → open
//   limit, offset       integer   50 (at most 500) and 0; negative refused
//   include_snippets, include_match_count, include_pages   bool, true
//   source_types        [string]  "filesystem", "apple_mail" (exactly)
//
// One result item (keys in this order; the first twelve always present,
// null where the value is missing; the mail keys only for mail hits):
//   id, file_path, file_name, file_type, snippet, created_at, modified_at,
//   page_count, pages, match_count, source_type, external_id,
//   mail_subject, mail_sender, mail_received_at, mail_mailbox
// Snippets pass through as the stores give them: document excerpts mark
// terms with U+0002 … U+0003 and cut text with "...", mail excerpts have no
// markers.

#include "Platform/Clock.hpp"
#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/storage/FtsSearchResult.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

struct SearchDateFilter {
    std::string field;
    std::optional<std::string> from;
    std::optional<std::string> to;
};

struct SearchRequest {
    std::string query;
    std::optional<std::vector<std::string>> folders;
    std::optional<std::string> sortOrder;
    std::optional<bool> exactPhrase;
    std::optional<bool> fuzzy;
    std::optional<SearchDateFilter> dateFilter;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<bool> includeSnippets;
    std::optional<bool> includeMatchCount;
    std::optional<bool> includePages;
    std::optional<std::vector<std::string>> sourceTypes;

    /// Throws EmptyBodyError or DecodingError (JsonBodyReader.hpp).
    static SearchRequest decode(const std::optional<std::string>& body);
};

/// The longest query text a route searches, in bytes: far more than a person
/// or an assistant types, short enough that reading a query costs nothing
/// next to the search.
inline constexpr std::size_t maxQueryBytes = 4096;
/// 400 "bad_request" that names the limit, for a query longer than
/// maxQueryBytes; nothing for any other.
std::optional<ApiResponse> queryLengthRefusal(std::string_view query);

/// The order a `sort_order` text selects.
SortOrders searchSortOrder(const std::optional<std::string>& text);
/// Midnight UTC of a "yyyy-mm-dd" text; nothing when it doesn't read.
std::optional<platform::WallTime> searchStartDate(const std::optional<std::string>& text);
/// 23:59:59 local time of the day on which midnight UTC of the text falls.
std::optional<platform::WallTime> searchEndDate(const std::optional<std::string>& text);

/// The search parameters of a request over `folders` in `order` (relevance
/// becomes newest first: the stores don't rank).
SearchParameters searchParameters(const SearchRequest& request, std::set<std::string> folders, SortOrders order);

/// Appends the result item of a document hit as compact JSON text, with its
/// page count and hit pages (null when absent).
void appendSearchResultItem(std::string& out, const storage::FtsSearchResult& hit,
                            std::optional<std::int64_t> pageCount, const std::optional<std::vector<std::int64_t>>& pages);
/// Appends the result item of a mail hit as compact JSON text (page_count and
/// pages null).
void appendSearchResultItem(std::string& out, const ApiMailHit& hit);

} // namespace trovix::api
