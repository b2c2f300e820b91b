/*
 * Reads the body of a search request, turns its texts into the sort order, dates and parameters
 * the stores take, and writes hits back as JSON text. decode settles only which keys are there and
 * of which type; an unknown sort order or date field later falls back to a default instead of an
 * error, and the length of the query is checked apart from it by queryLengthRefusal. The two item
 * writers append to the caller's string, with the commas and quotes inside literal fragments, so
 * the order of the statements is the order of the keys. Nothing is kept between calls.
 */
#include "Trovix/api/documents/SearchRequest.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/internal/JsonText.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <array>
#include <ctime>

namespace trovix::api {
namespace {

// An absent key and a JSON null both give nothing, while [] gives a list that is present but
// empty, so a caller can still tell the two apart.
std::optional<std::vector<std::string>> optionalStrings(const JsonBodyReader& body, std::string_view key) {
    const auto* value = body.value().contains(key) ? &body.value().at(key) : nullptr;
    if (!value || value->is_null()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : body.array(key)) texts.push_back(element.as<std::string>());
    return texts;
}

void appendOptionalString(std::string& out, const std::optional<std::string>& text) {
    if (text) appendJsonString(out, *text);
    else appendJsonNull(out);
}

/// The created date, none when it lies less than a second after 1970.
std::optional<std::string> createdDate(platform::WallTime date) {
    // Exactly one second after 1970 still passes; zero, 0.9 seconds and anything earlier give
    // none, so `created_at` becomes null instead of a date at the very start of 1970.
    if (date < platform::WallTime(std::chrono::seconds(1))) return std::nullopt;
    return formatApiDate(date);
}

} // namespace

// The first key that doesn't fit throws, so a caller never gets a half-filled request. Only
// `query` is read with get and so must be present; the other keys go through optional reads.
SearchRequest SearchRequest::decode(const std::optional<std::string>& body) {
    const auto reader = JsonBodyReader::parse(body);
    SearchRequest request;
    request.query = reader.get<std::string>("query");
    request.folders = optionalStrings(reader, "folders");
    request.sortOrder = reader.getOptional<std::string>("sort_order");
    request.exactPhrase = reader.getOptional<bool>("exact_phrase");
    request.fuzzy = reader.getOptional<bool>("fuzzy");
    // The null test stands here because object() is asked for a real object; without it a null
    // filter would not count as absent. Inside the filter `field` is required, while `from` and
    // `to` may each be missing, which leaves that end open.
    if (reader.value().contains("date_filter") && !reader.value().at("date_filter").is_null()) {
        const auto filter = reader.object("date_filter");
        request.dateFilter = SearchDateFilter{filter.get<std::string>("field"), filter.getOptional<std::string>("from"),
                                              filter.getOptional<std::string>("to")};
    }
    request.limit = reader.getOptional<std::int64_t>("limit");
    request.offset = reader.getOptional<std::int64_t>("offset");
    request.includeSnippets = reader.getOptional<bool>("include_snippets");
    request.includeMatchCount = reader.getOptional<bool>("include_match_count");
    request.includePages = reader.getOptional<bool>("include_pages");
    request.sourceTypes = optionalStrings(reader, "source_types");
    return request;
}

std::optional<ApiResponse> queryLengthRefusal(std::string_view query) {
    // Bytes are counted, not characters: 4096 bytes pass and 4097 are refused, so a query of
    // two-byte letters reaches the limit at 2048 of them.
    if (query.size() <= maxQueryBytes) return std::nullopt;
    return ApiResponse::error(400, "bad_request",
                              "Query too long: " + std::to_string(query.size()) + " bytes; at most " +
                                  std::to_string(maxQueryBytes) + " bytes are searched");
}

SortOrders searchSortOrder(const std::optional<std::string>& text) {
    if (!text) return SortOrders::new2Old;
    // Names must be entered in lower case, since the text is lowered before the comparison:
    // "Name_Desc" becomes "name_desc" and selects z2a, but an entry with a capital would never
    // match.
    static constexpr std::array<std::pair<std::string_view, SortOrders>, 12> names{{
        {"newest", SortOrders::new2Old},
        {"new2old", SortOrders::new2Old},
        {"oldest", SortOrders::old2New},
        {"old2new", SortOrders::old2New},
        {"a2z", SortOrders::a2z},
        {"name_asc", SortOrders::a2z},
        {"z2a", SortOrders::z2a},
        {"name_desc", SortOrders::z2a},
        {"relevance", SortOrders::relevance},
        {"recently_added", SortOrders::recentlyAdded},
        {"recentlyadded", SortOrders::recentlyAdded},
        {"added", SortOrders::recentlyAdded},
    }};
    const std::string lower = ula::lowercased(*text);
    for (const auto& [name, order] : names)
        if (name == lower) return order;
    return SortOrders::new2Old;
}

std::optional<platform::WallTime> searchStartDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return ula::dateFromDayText(*text);
}

// The UTC midnight is converted to local time first, and the clock is then set to the end of that
// local day. For "2024-01-10" at UTC+1, midnight is 01:00 on the 10th, so the end is the 10th at
// 23:59:59 local; at UTC-5 it is 19:00 on the 9th, so the end is the 9th at 23:59:59 local.
std::optional<platform::WallTime> searchEndDate(const std::optional<std::string>& text) {
    const auto midnight = searchStartDate(text);
    if (!midnight) return std::nullopt;
    const std::time_t instant = std::chrono::system_clock::to_time_t(*midnight);
    std::tm local{};
    // localtime_r fills the caller's own buffer, which matters because several searches run at
    // once and localtime would share one.
    if (!localtime_r(&instant, &local)) return std::nullopt;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    // localtime_r set this flag for the moment of midnight UTC; on a day when the clocks change it
    // may no longer hold at 23:59:59, and mktime would then be an hour off.
    local.tm_isdst = -1; // let the zone's rules decide for that day
    const std::time_t end = std::mktime(&local);
    // mktime reports failure as -1, which read as a time would be the last second of 1969; the end
    // stays open instead.
    if (end == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(end);
}

SearchParameters searchParameters(const SearchRequest& request, std::set<std::string> folders, SortOrders order) {
    // All three dates count unless the filter names one; an unknown field keeps all three, and
    // `from` and `to` still apply to them.
    DateSearchParameters dates{DateSearchParameters::creationDate, DateSearchParameters::modificationDate,
                               DateSearchParameters::contentCreated};
    std::optional<platform::WallTime> start;
    std::optional<platform::WallTime> end;
    if (request.dateFilter) {
        const std::string& field = request.dateFilter->field;
        if (field == "created") dates = DateSearchParameters::creationDate;
        else if (field == "modified") dates = DateSearchParameters::modificationDate;
        else if (field == "content_created") dates = DateSearchParameters::contentCreated;
        start = searchStartDate(request.dateFilter->from);
        end = searchEndDate(request.dateFilter->to);
    }
    // Limit, offset, source types and `fuzzy` aren't passed on, so the caller has to apply the
    // window and the choice of sources itself.
    return SearchParameters(std::move(folders), std::nullopt, request.query,
                            order == SortOrders::relevance ? SortOrders::new2Old : order, start, end, dates,
                            request.exactPhrase.value_or(false), true);
}

// The items are written as text (JsonText.hpp); each starts with the keys
// every item has, in the order of the header's item layout.

void appendSearchResultItem(std::string& out, const storage::FtsSearchResult& hit,
                            std::optional<std::int64_t> pageCount, const std::optional<std::vector<std::int64_t>>& pages) {
    // appendJsonInteger adds bare digits; the opening quote stands in this fragment and the
    // closing one at the start of the next. As a string the number keeps every digit even for
    // readers that hold JSON numbers as doubles, exact only up to 2^53.
    out += R"({"id":")"; // the identifier is the hash's decimal digits, as a string
    appendJsonInteger(out, hit.combinedHash);
    const std::string path = apiPathText(hit.urlPath);
    out += R"(","file_path":)";
    appendJsonString(out, path);
    out += R"(,"file_name":)";
    appendJsonString(out, apiPathText(hit.fileName));
    out += R"(,"file_type":)";
    appendJsonString(out, lowercasedPathExtension(hit.urlPath));
    out += R"(,"snippet":)";
    appendOptionalString(out, hit.snippet);
    out += R"(,"created_at":)";
    appendOptionalString(out, createdDate(hit.creationDate));
    out += R"(,"modified_at":)";
    appendJsonString(out, formatApiDate(hit.modificationDate));
    out += R"(,"page_count":)";
    // Absent and zero differ here: a count of 0 is written as 0, and only a missing one as null.
    if (pageCount) appendJsonInteger(out, *pageCount);
    else appendJsonNull(out);
    out += R"(,"pages":)";
    if (pages) appendJsonIntegers(out, *pages);
    else appendJsonNull(out);
    out += R"(,"match_count":)";
    appendJsonInteger(out, hit.matchCount);
    out += R"(,"source_type":"filesystem","external_id":)";
    appendJsonString(out, path);
    out += '}';
}

void appendSearchResultItem(std::string& out, const ApiMailHit& hit) {
    // Stays empty without a received date; `modified_at` is then "" rather than null, and
    // `mail_received_at` is left out further down.
    const std::string received = hit.dateReceived ? formatApiDate(*hit.dateReceived) : std::string();
    out += R"({"id":)";
    appendJsonString(out, hit.externalId);
    out += R"(,"file_path":)";
    appendJsonString(out, hit.externalId);
    out += R"(,"file_name":)";
    // A missing and an empty subject both show as "(no subject)" here, whereas `mail_subject`
    // below is left out for a missing one and written as "" for an empty one.
    appendJsonString(out, hit.subject && !hit.subject->empty() ? std::string_view(*hit.subject) : "(no subject)");
    out += R"(,"file_type":"eml","snippet":)";
    appendOptionalString(out, hit.snippet);
    out += R"(,"created_at":)";
    appendOptionalString(out, hit.dateSent ? std::optional(formatApiDate(*hit.dateSent)) : std::nullopt);
    out += R"(,"modified_at":)";
    appendJsonString(out, received);
    out += R"(,"page_count":null,"pages":null,"match_count":1,"source_type":"apple_mail","external_id":)";
    appendJsonString(out, hit.externalId);
    // From here on a missing value drops its key instead of writing null, so each fragment brings
    // its own leading comma.
    if (hit.subject) {
        out += R"(,"mail_subject":)";
        appendJsonString(out, *hit.subject);
    }
    if (hit.sender) {
        out += R"(,"mail_sender":)";
        appendJsonString(out, *hit.sender);
    }
    if (!received.empty()) {
        out += R"(,"mail_received_at":)";
        appendJsonString(out, received);
    }
    if (hit.mailbox) {
        out += R"(,"mail_mailbox":)";
        appendJsonString(out, *hit.mailbox);
    }
    out += '}';
}

} // namespace trovix::api
