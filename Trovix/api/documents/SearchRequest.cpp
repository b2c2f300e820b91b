#include "Trovix/api/documents/SearchRequest.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <array>
#include <ctime>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::vector<std::string>> optionalStrings(const JsonBodyReader& body, std::string_view key) {
    const auto* value = body.value().contains(key) ? &body.value().at(key) : nullptr;
    if (!value || value->is_null()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : body.array(key)) texts.push_back(element.as<std::string>());
    return texts;
}

/// Null when the date lies less than a second after 1970.
Json createdDate(platform::WallTime date) {
    if (date < platform::WallTime(std::chrono::seconds(1))) return nullptr;
    return formatApiDate(date);
}

} // namespace

SearchRequest SearchRequest::decode(const std::optional<std::string>& body) {
    const auto reader = JsonBodyReader::parse(body);
    SearchRequest request;
    request.query = reader.get<std::string>("query");
    request.folders = optionalStrings(reader, "folders");
    request.sortOrder = reader.getOptional<std::string>("sort_order");
    request.exactPhrase = reader.getOptional<bool>("exact_phrase");
    request.fuzzy = reader.getOptional<bool>("fuzzy");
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
    if (query.size() <= maxQueryBytes) return std::nullopt;
    return ApiResponse::error(400, "bad_request",
                              "Query too long: " + std::to_string(query.size()) + " bytes; at most " +
                                  std::to_string(maxQueryBytes) + " bytes are searched");
}

SortOrders searchSortOrder(const std::optional<std::string>& text) {
    if (!text) return SortOrders::new2Old;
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

std::optional<platform::WallTime> searchEndDate(const std::optional<std::string>& text) {
    const auto midnight = searchStartDate(text);
    if (!midnight) return std::nullopt;
    const std::time_t instant = std::chrono::system_clock::to_time_t(*midnight);
    std::tm local{};
    if (!localtime_r(&instant, &local)) return std::nullopt;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    local.tm_isdst = -1; // let the zone's rules decide for that day
    const std::time_t end = std::mktime(&local);
    if (end == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(end);
}

SearchParameters searchParameters(const SearchRequest& request, std::set<std::string> folders, SortOrders order) {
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
    return SearchParameters(std::move(folders), std::nullopt, request.query,
                            order == SortOrders::relevance ? SortOrders::new2Old : order, start, end, dates,
                            request.exactPhrase.value_or(false), true);
}

Json searchResultItem(const storage::FtsSearchResult& hit) {
    Json item;
    item["id"] = std::to_string(hit.combinedHash);
    item["file_path"] = hit.urlPath;
    item["file_name"] = hit.fileName;
    item["file_type"] = lowercasedPathExtension(hit.urlPath);
    item["snippet"] = hit.snippet ? Json(*hit.snippet) : Json(nullptr);
    item["created_at"] = createdDate(hit.creationDate);
    item["modified_at"] = formatApiDate(hit.modificationDate);
    item["page_count"] = nullptr;
    item["pages"] = nullptr;
    item["match_count"] = hit.matchCount;
    item["source_type"] = "filesystem";
    item["external_id"] = hit.urlPath;
    return item;
}

Json searchResultItem(const ApiMailHit& hit) {
    const std::string received = hit.dateReceived ? formatApiDate(*hit.dateReceived) : std::string();
    Json item;
    item["id"] = hit.externalId;
    item["file_path"] = hit.externalId;
    item["file_name"] = hit.subject && !hit.subject->empty() ? *hit.subject : std::string("(no subject)");
    item["file_type"] = "eml";
    item["snippet"] = hit.snippet ? Json(*hit.snippet) : Json(nullptr);
    item["created_at"] = hit.dateSent ? Json(formatApiDate(*hit.dateSent)) : Json(nullptr);
    item["modified_at"] = received;
    item["page_count"] = nullptr;
    item["pages"] = nullptr;
    item["match_count"] = 1;
    item["source_type"] = "apple_mail";
    item["external_id"] = hit.externalId;
    if (hit.subject) item["mail_subject"] = *hit.subject;
    if (hit.sender) item["mail_sender"] = *hit.sender;
    if (!received.empty()) item["mail_received_at"] = received;
    if (hit.mailbox) item["mail_mailbox"] = *hit.mailbox;
    return item;
}

} // namespace trovix::api
