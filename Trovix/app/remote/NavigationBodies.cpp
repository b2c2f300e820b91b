// The bodies of the remote control's routes — see NavigationBodies.hpp.
#include "Trovix/app/remote/NavigationBodies.hpp"

#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/remote/NavigationSortDates.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace trovix::app::remote {
namespace {

// The decoders below return this as the refusing side of their DecodedBody: status and error code
// are the same for them, and only the message tells the client which rule its body broke.
api::ApiResponse refusedBody(std::string_view message) {
    return api::ApiResponse::error(400, "bad_request", message);
}

// Returns a view into `text`, so the caller's string must outlive it. With " ab " and blank " ",
// first is 1 and last is 2, so the length is 2 - 1 + 1 = 2. Text made only of blanks returns
// early, because substr would throw for a start of npos.
std::string_view withoutBlanks(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// directionNamed searches this list, so a new direction must be added here as well as in rawValue,
// or requests naming it are refused.
constexpr std::array<NavigateDirection, 4> allDirections{NavigateDirection::up, NavigateDirection::down,
                                                        NavigateDirection::first, NavigateDirection::last};

// The match is exact and case-sensitive: "up" is found, "Up" gives nothing.
std::optional<NavigateDirection> directionNamed(std::string_view name) {
    for (const auto direction : allDirections)
        if (rawValue(direction) == name) return direction;
    return std::nullopt;
}

/// The order named exactly `name` among `allowed`.
std::optional<SortOrders> sortOrderNamed(std::string_view name, std::span<const SortOrders> allowed) {
    // An order missing from `allowed` gives nothing even if its name exists, which lets the search
    // list and the folder list each accept their own names.
    for (const SortOrders order : allowed)
        if (rawValue(order) == name) return order;
    return std::nullopt;
}

std::string joinedSortNames(std::span<const SortOrders> orders) {
    std::string text;
    for (const SortOrders order : orders) text += (text.empty() ? "" : ", ") + std::string(rawValue(order));
    return text;
}

// Used both for a body that can't be read and for one that names no order at all.
constexpr std::string_view sortBodyMessage = "Expected JSON with 'sort_order' and/or 'folder_sort_order'";
constexpr std::string_view filtersBodyMessage = "Invalid JSON body";

/// The members of a filter request; a missing or null member is not given.
struct FiltersPatch {
    std::optional<bool> showPanel;
    std::optional<bool> reset;
    std::optional<std::vector<std::string>> fileTypes;
    std::optional<std::vector<std::string>> finderTags;
    std::optional<std::int64_t> fileSizeMin;
    std::optional<std::int64_t> fileSizeMax;
    // The dates stay text at this stage: parsing them needs to know which end of the range is
    // meant, and a bad one gets its own message instead of the general one.
    std::optional<std::string> dateRangeMin;
    std::optional<std::string> dateRangeMax;
    std::optional<std::int64_t> pageCountMin;
    std::optional<std::int64_t> pageCountMax;
    std::optional<std::vector<std::string>> rootFolders;
    std::optional<std::int64_t> minimumMatchCount;
};

// Keeps "not given" apart from "given but empty": a missing or null member returns nothing, while
// [] returns an empty vector that checkedChange turns into an empty set.
std::optional<std::vector<std::string>> optionalTexts(const api::JsonBodyReader& body, std::string_view key) {
    const auto member = body.value().find(key);
    if (member == body.value().end() || member->is_null()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : body.array(key)) texts.push_back(element.as<std::string>());
    return texts;
}

/// Throws when the body is missing or does not decode.
FiltersPatch decodeFiltersPatch(const std::optional<std::string>& body) {
    // An exception from any of these reads ends the whole decoding, and decodeFiltersBody answers
    // it with one general message, so no half-filled patch is used.
    const auto reader = api::JsonBodyReader::parse(body);
    FiltersPatch patch;
    patch.showPanel = reader.getOptional<bool>("show_panel");
    patch.reset = reader.getOptional<bool>("reset");
    patch.fileTypes = optionalTexts(reader, "file_types");
    patch.finderTags = optionalTexts(reader, "finder_tags");
    patch.fileSizeMin = reader.getOptional<std::int64_t>("file_size_min");
    patch.fileSizeMax = reader.getOptional<std::int64_t>("file_size_max");
    patch.dateRangeMin = reader.getOptional<std::string>("date_range_min");
    patch.dateRangeMax = reader.getOptional<std::string>("date_range_max");
    patch.pageCountMin = reader.getOptional<std::int64_t>("page_count_min");
    patch.pageCountMax = reader.getOptional<std::int64_t>("page_count_max");
    patch.rootFolders = optionalTexts(reader, "root_folders");
    patch.minimumMatchCount = reader.getOptional<std::int64_t>("minimum_match_count");
    return patch;
}

std::string dateMessage(std::string_view member, std::string_view example) {
    return std::string(member) + " must be an ISO 8601 date (2024-01-31) or date-time (" + std::string(example) +
           "), or \"\" to remove it";
}

/// A date member: nothing to clear the bound for empty text, else the date.
/// Throws the member's message when the text names no date.
std::optional<platform::WallTime> checkedDate(const std::string& text, bool upperEnd, std::string_view member,
                                              std::string_view example) {
    // Trimming only decides whether the text counts as empty; parseFilterDate receives it as it
    // was sent.
    if (trimHorizontalSpace(text).empty()) return std::nullopt;
    if (auto date = parseFilterDate(text, upperEnd)) return date;
    throw std::invalid_argument(dateMessage(member, example));
}

/// Checks every member before anything changes; throws std::invalid_argument
/// with the reply's message for the first fault (file types, then the dates).
FilterChange checkedChange(FiltersPatch patch) {
    using search::FileTypeCategory;
    FilterChange change;
    // A missing reset means false, whereas showPanel stays optional so that "not mentioned"
    // remains distinct from "hide".
    change.reset = patch.reset.value_or(false);
    change.showPanel = patch.showPanel;
    if (patch.fileTypes) {
        // A set, so names repeated or differing only in case end up as one category.
        std::set<FileTypeCategory> categories;
        std::vector<std::string> unknown;
        for (const auto& name : *patch.fileTypes) {
            // Only the lowercased copy is compared, so a category can be found only if its raw
            // value is itself lowercase. The unknown list keeps the client's own spelling for the
            // message.
            const std::string lower = ula::lowercased(name);
            const auto& all = search::allFileTypeCategories();
            const auto found =
                std::find_if(all.begin(), all.end(), [&](FileTypeCategory c) { return rawValue(c) == lower; });
            // The loop goes on after an unknown name so that the reply can list them together.
            if (found == all.end()) unknown.push_back(name);
            else categories.insert(*found);
        }
        // For the unknown names foo and bar the message starts "Unknown file_types: foo, bar.
        // Valid values: " and continues with the raw value of each category.
        if (!unknown.empty()) {
            std::string message = "Unknown file_types: ";
            for (std::size_t i = 0; i < unknown.size(); ++i) message += (i ? ", " : "") + unknown[i];
            message += ". Valid values: ";
            bool first = true;
            for (const auto category : search::allFileTypeCategories()) {
                message += (first ? "" : ", ") + std::string(rawValue(category));
                first = false;
            }
            throw std::invalid_argument(message);
        }
        change.fileTypes = std::move(categories);
    }
    // checkedDate runs only for a member that was sent, so an absent date leaves the change
    // untouched, while an empty text gets through to clear the bound. The flag tells
    // parseFilterDate which end of the range the date stands for.
    if (patch.dateRangeMin)
        change.dateRangeMin = checkedDate(*patch.dateRangeMin, false, "date_range_min", "2024-01-31T00:00:00Z");
    if (patch.dateRangeMax)
        change.dateRangeMax = checkedDate(*patch.dateRangeMax, true, "date_range_max", "2024-01-31T23:59:59Z");
    // Copying into sets drops duplicates and the order sent; the names themselves aren't compared
    // with existing tags or folders here.
    if (patch.finderTags) change.finderTags = std::set<std::string>(patch.finderTags->begin(), patch.finderTags->end());
    if (patch.rootFolders)
        change.rootFolders = std::set<std::string>(patch.rootFolders->begin(), patch.rootFolders->end());
    change.fileSizeMin = patch.fileSizeMin;
    change.fileSizeMax = patch.fileSizeMax;
    change.pageCountMin = patch.pageCountMin;
    change.pageCountMax = patch.pageCountMax;
    change.minimumMatchCount = patch.minimumMatchCount;
    return change;
}

} // namespace

// These texts are the names clients send, as directionNamed compares against them; changing one
// changes the API. The switch has no default, and abort is reached only by a value outside the
// enumerators.
std::string_view rawValue(NavigateDirection direction) {
    switch (direction) {
    case NavigateDirection::up: return "up";
    case NavigateDirection::down: return "down";
    case NavigateDirection::first: return "first";
    case NavigateDirection::last: return "last";
    }
    std::abort();
}

// Two refusals: an exception while reading gives the message describing the expected shape, and a
// readable but unknown name is quoted back.
DecodedBody<NavigateDirection> decodeNavigateBody(const std::optional<std::string>& body) {
    std::string name;
    try {
        name = api::JsonBodyReader::parse(body).get<std::string>("direction");
    } catch (const std::exception&) {
        return refusedBody("Expected JSON body with 'direction': 'up' | 'down' | 'first' | 'last'");
    }
    if (const auto direction = directionNamed(name)) return *direction;
    return refusedBody("Invalid direction '" + name + "'. Use: up, down, first, last");
}

DecodedBody<SelectTarget> decodeSelectBody(const std::optional<std::string>& body) {
    try {
        const auto reader = api::JsonBodyReader::parse(body);
        // Both members are read before either is used, so a failure on document_id refuses the
        // body even when an index is present. If both are there, the index wins; it is passed on
        // without a range check.
        const auto index = reader.getOptional<std::int64_t>("index");
        const auto documentId = reader.getOptional<std::string>("document_id");
        if (index) return SelectTarget(*index);
        // An empty document_id counts as not given. The body then still decodes, to
        // NoSelectTarget, and the caller has to handle that case.
        if (documentId && !documentId->empty()) return SelectTarget(*documentId);
        return SelectTarget(NoSelectTarget{});
    } catch (const std::exception&) {
        return refusedBody("Expected JSON body with 'index' (Int) or 'document_id' (String)");
    }
}

DecodedBody<std::string> decodeSearchBody(const std::optional<std::string>& body) {
    std::string query;
    try {
        query = api::JsonBodyReader::parse(body).get<std::string>("query");
    } catch (const std::exception&) {
        return refusedBody("Expected JSON body with 'query': String");
    }
    // The length refusal is a complete response and is passed on as it is. An accepted query is
    // returned untrimmed, unlike in decodeShowBody.
    if (auto refusal = api::queryLengthRefusal(query)) return std::move(*refusal);
    return query;
}

DecodedBody<ShowBody> decodeShowBody(const std::optional<std::string>& body) {
    std::string documentIdSent;
    std::optional<std::string> querySent;
    std::optional<std::int64_t> pageSent;
    try {
        const auto reader = api::JsonBodyReader::parse(body);
        documentIdSent = reader.get<std::string>("document_id");
        querySent = reader.getOptional<std::string>("query");
        pageSent = reader.getOptional<std::int64_t>("page");
    } catch (const std::exception&) {
        return refusedBody(
            "Expected JSON body with 'document_id' (String), optional 'query' (String) and 'page' (Int, 1-based)");
    }
    // Measures the query as sent, including blanks that are trimmed further down.
    if (querySent)
        if (auto refusal = api::queryLengthRefusal(*querySent)) return std::move(*refusal);
    ShowBody show;
    // Must come before the next line: withoutBlanks returns a view into documentIdSent, which is
    // then moved away.
    show.documentIdText = withoutBlanks(documentIdSent, " \t");
    show.documentIdSent = std::move(documentIdSent);
    show.page = pageSent;
    if (querySent) {
        // Line breaks are trimmed here too, unlike for the id. "  tax\n" becomes "tax", and a
        // query of blanks alone leaves show.query unset, as if none had been sent.
        const std::string_view query = withoutBlanks(*querySent, " \t\n\r\v\f");
        if (!query.empty()) show.query = std::string(query);
    }
    return show;
}

// Only reads the members. A body with none or several of them decodes fine; targetPage picks one
// or reports that none was given.
DecodedBody<PageRequest> decodePageBody(const std::optional<std::string>& body) {
    try {
        const auto reader = api::JsonBodyReader::parse(body);
        return PageRequest{reader.getOptional<std::string>("action"), reader.getOptional<std::int64_t>("page_index"),
                           reader.getOptional<std::int64_t>("page_number")};
    } catch (const std::exception&) {
        return refusedBody(
            "Expected JSON with 'action' ('first'|'previous'|'next'|'last') or 'page_index' (Int) or 'page_number' (Int)");
    }
}

// Returns the zero-based page index, or the message for the client when the request is invalid.
// The first member present decides, in the order action, page_index, page_number, and a bad one is
// reported without trying the next. `count` must be at least 1.
std::variant<std::string, std::int64_t> targetPage(const PageRequest& request, std::int64_t current,
                                                   std::int64_t count) {
    if (request.action) {
        const std::string& action = *request.action;
        if (action == "first") return std::int64_t{0};
        // Stepping stops at the ends instead of failing: with 10 pages, "previous" on index 0
        // stays at 0 and "next" on index 9 stays at 9.
        if (action == "previous") return std::max<std::int64_t>(current - 1, 0);
        if (action == "next") return std::min<std::int64_t>(current + 1, count - 1);
        if (action == "last") return count - 1;
        return std::string("action must be 'first', 'previous', 'next' or 'last'");
    }
    if (request.pageIndex) {
        if (*request.pageIndex < 0 || *request.pageIndex >= count)
            return "page_index must be between 0 and " + std::to_string(count - 1);
        return *request.pageIndex;
    }
    if (request.pageNumber) {
        // One-based, unlike page_index: with 10 pages 1 to 10 are accepted, and 10 becomes index
        // 9.
        if (*request.pageNumber < 1 || *request.pageNumber > count)
            return "page_number must be between 1 and " + std::to_string(count);
        return *request.pageNumber - 1;
    }
    return std::string("Provide 'action', 'page_index' or 'page_number'");
}

DecodedBody<SortRequest> decodeSortBody(const std::optional<std::string>& body) {
    std::optional<std::string> searchName;
    std::optional<std::string> folderName;
    try {
        const auto reader = api::JsonBodyReader::parse(body);
        searchName = reader.getOptional<std::string>("sort_order");
        // "sort" is a second name for the same member, read only when sort_order is absent. An
        // unknown value sent under it is still reported as sort_order.
        if (!searchName) searchName = reader.getOptional<std::string>("sort");
        folderName = reader.getOptional<std::string>("folder_sort_order");
    } catch (const std::exception&) {
        return refusedBody(sortBodyMessage);
    }
    if (!searchName && !folderName) return refusedBody(sortBodyMessage);
    SortRequest request;
    // The assignment inside the condition stores the order and tests it at once. A name that
    // wasn't sent skips it and leaves that order unset; if both names are wrong, only this one is
    // reported.
    if (searchName && !(request.search = sortOrderNamed(*searchName, searchSortOrders)))
        return refusedBody("sort_order must be one of: " + joinedSortNames(searchSortOrders));
    if (folderName && !(request.folder = sortOrderNamed(*folderName, folderSortOrders)))
        return refusedBody("folder_sort_order must be one of: " + joinedSortNames(folderSortOrders));
    return request;
}

DecodedBody<FilterChange> decodeFiltersBody(const std::optional<std::string>& body) {
    FiltersPatch patch;
    try {
        patch = decodeFiltersPatch(body);
    } catch (const std::exception&) {
        return refusedBody(filtersBodyMessage);
    }
    // Separate from the first try because these messages are written for the client and are sent
    // as they are. Only std::invalid_argument is caught here; another exception would reach the
    // caller.
    try {
        return checkedChange(std::move(patch));
    } catch (const std::invalid_argument& fault) {
        return refusedBody(fault.what());
    }
}

} // namespace trovix::app::remote
