// The UI panel tools that build or check their body themselves: the preview
// page, the transcript panel, the list filters and the alerts. The readers and
// the other setters are plain routes of the executor's table.
//
// ui_set_transcript and ui_set_filters refuse arguments they cannot read with
// the 400 "bad_request" document and send nothing; ui_set_page leaves out
// what it cannot read and lets the route decide.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <set>

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

/// A single string as a list of one; an array of strings only; else nothing.
std::optional<std::vector<std::string>> stringList(const AnyCodableValue& value) {
    if (const auto* text = value.string()) return std::vector<std::string>{*text};
    const auto* elements = value.array();
    if (!elements) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& element : *elements) {
        const auto* text = element.string();
        if (!text) return std::nullopt;
        list.push_back(*text);
    }
    return list;
}

/// The transcript visibility an older "mode" stands for: underscores
/// removed and lower-cased, else the text as given for the route to refuse.
std::string visibilityOfMode(const std::string& mode) {
    std::string word;
    for (const char c : mode)
        if (c != '_') word += c;
    word = ula::lowercased(word);
    if (word == "searchresults" || word == "searchresultsfocus") return "search_results_focus";
    if (word == "split" || word == "hidden" || word == "toggle" || word == "visible") return word;
    return mode;
}

} // namespace

nlohmann::json McpToolExecutor::pageRequestBody(const Object& arguments) {
    auto body = nlohmann::json::object();
    if (const auto* action = stringArgument(arguments, "action")) body["action"] = *action == "prev" ? "previous" : *action;
    if (const auto page = arguments.find("page"); page != arguments.end())
        if (const auto number = readWholeNumber(page->second)) body["page_number"] = *number;
    if (const auto number = intArgument(arguments, "page_number")) body["page_number"] = *number;
    if (const auto index = intArgument(arguments, "page_index")) body["page_index"] = *index;
    return body;
}

McpToolResult McpToolExecutor::uiSetPage(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/ui/page", {}, {}, pageRequestBody(arguments)), Conversion::plain);
}

McpToolExecutor::BodyOrMessage McpToolExecutor::transcriptPatchBody(const Object& arguments) {
    Object given;
    for (const auto& [name, value] : arguments)
        if (!value.isNull()) given.emplace(name, value);

    std::vector<std::string> unknown;
    for (const auto& [name, value] : given)
        if (name != "visibility" && name != "visible" && name != "mode") unknown.push_back(name);
    if (!unknown.empty())
        return "Unknown argument(s): " + joined(unknown, ", ") +
               ". Use visibility: hidden, split, search_results_focus, toggle or visible.";

    const auto visibility = given.find("visibility");
    const auto visible = given.find("visible");
    const auto mode = given.find("mode");
    if (visibility != given.end()) {
        if (visible != given.end() || mode != given.end())
            return std::string("Pass either visibility or the older visible/mode, not both");
        const auto* text = visibility->second.string();
        if (!text) return std::string("visibility must be a string: hidden, split, search_results_focus, toggle or visible");
        return nlohmann::json{{"visibility", *text}};
    }
    if (visible != given.end()) {
        const auto shown = readBoolean(visible->second);
        if (!shown) return std::string("visible must be true or false");
        if (!*shown) return nlohmann::json{{"visibility", "hidden"}};
    }
    if (mode != given.end()) {
        const auto* text = mode->second.string();
        if (!text) return std::string("mode must be a string, e.g. split or searchResults");
        return nlohmann::json{{"visibility", visibilityOfMode(*text)}};
    }
    if (visible != given.end()) return nlohmann::json{{"visibility", "visible"}};
    return nlohmann::json::object();
}

McpToolResult McpToolExecutor::uiSetTranscript(const Object& arguments) const {
    const auto body = transcriptPatchBody(arguments);
    if (const auto* message = std::get_if<std::string>(&body)) return argumentError(*message);
    return convert(send(HttpMethod::patch, "/api/v1/ui/transcript", {}, {}, std::get<nlohmann::json>(body)),
                   Conversion::plain);
}

McpToolExecutor::BodyOrMessage McpToolExecutor::filtersPatchBody(const Object& arguments) {
    static const std::set<std::string, std::less<>> flags{"show_panel", "reset", "clear"};
    static const std::set<std::string, std::less<>> lists{"file_types", "finder_tags", "root_folders"};
    static const std::set<std::string, std::less<>> numbers{"file_size_min", "file_size_max", "page_count_min",
                                                            "page_count_max", "minimum_match_count"};
    static const std::set<std::string, std::less<>> dates{"date_range_min", "date_range_max"};

    auto body = nlohmann::json::object();
    std::vector<std::string> messages;
    // The object's members come in ascending order of their names, so a
    // "reset" given beside the older "clear" wins.
    for (const auto& [name, value] : arguments) {
        if (value.isNull()) continue;
        if (flags.contains(name)) {
            if (const auto flag = readBoolean(value)) body[name == "clear" ? "reset" : name] = *flag;
            else messages.push_back(name + " must be true or false");
        } else if (lists.contains(name)) {
            if (const auto list = stringList(value)) body[name] = *list;
            else messages.push_back(name + " must be a list of strings");
        } else if (numbers.contains(name)) {
            if (const auto number = readWholeNumber(value)) body[name] = *number;
            else messages.push_back(name + " must be a whole number");
        } else if (dates.contains(name)) {
            if (const auto* text = value.string()) body[name] = *text;
            else messages.push_back(name + " must be an ISO 8601 date");
        } else if (name == "date_range") {
            messages.push_back("date_range is not supported; pass date_range_min and/or date_range_max as ISO 8601 "
                               "dates (2024-01-31)");
        } else {
            messages.push_back("unknown argument " + name);
        }
    }
    if (!messages.empty()) return joined(messages, "; ");
    return body;
}

McpToolResult McpToolExecutor::uiSetFilters(const Object& arguments) const {
    const auto body = filtersPatchBody(arguments);
    if (const auto* message = std::get_if<std::string>(&body)) return argumentError(*message);
    return convert(send(HttpMethod::patch, "/api/v1/ui/filters", {}, {}, std::get<nlohmann::json>(body)),
                   Conversion::plain);
}

McpToolResult McpToolExecutor::uiDismissAlert(const Object& arguments) const {
    auto body = plainJsonObject(arguments);
    // The alert route closes every alert for "all"; dismiss_all is the name
    // the tool offers for it.
    if (const auto all = boolArgument(arguments, "dismiss_all"); all && !body.contains("all")) body["all"] = *all;
    return convert(send(HttpMethod::post, "/api/v1/alerts/dismiss", {}, {}, body), Conversion::plain);
}

} // namespace trovix::mcp
