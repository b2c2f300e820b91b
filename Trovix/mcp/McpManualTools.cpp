// search_manual and get_manual_section: answered from the built-in manual,
// as pretty-printed JSON with sorted keys and "/" written as "\/".
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <algorithm>

namespace trovix::mcp {

using Object = AnyCodableValue::Object;

namespace {

constexpr std::int64_t defaultManualLimit = 5;
constexpr std::int64_t maxManualLimit = 20;

McpToolResult manualAnswer(const nlohmann::json& answer) {
    std::string text;
    try {
        text = answer.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return McpToolResult::failure("Failed to encode response payload");
    }
    // In JSON text a solidus only occurs inside strings, where "\/" means the same.
    std::string escaped;
    // A lower bound only: each solidus adds one byte, as "a/b" becomes "a\/b".
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return McpToolResult{{McpToolContent::textItem(std::move(escaped))}, false, std::nullopt};
}

} // namespace

// An explicit argument is passed on as it stands, and the store falls back to "en" for codes it
// lacks. The preferred language is reduced to a bare code because the store compares exactly:
// "de-AT" becomes "de".
std::string McpToolExecutor::manualLanguage(const Object& arguments) const {
    if (const auto* language = stringArgument(arguments, "language")) return *language;
    return preferredLanguage().starts_with("de") ? "de" : "en";
}

McpToolResult McpToolExecutor::searchManual(const Object& arguments) const {
    const auto* query = stringArgument(arguments, "query");
    // Counts characters, not bytes, so a lone "ä" is too short although it takes two bytes in
    // UTF-8.
    if (!query || ula::characterCount(*query) < 2) return missingParameter("query (min 2 characters)");
    const auto language = manualLanguage(arguments);
    // Absent gives 5, 0 or -3 gives 1, and 100 gives 20. Clamping before the cast keeps a negative
    // number from turning into a huge unsigned limit.
    const auto limit = std::clamp(intArgument(arguments, "limit").value_or(defaultManualLimit), std::int64_t{1},
                                  maxManualLimit);
    // Created as an array so that a search without hits answers [] and not null.
    auto results = nlohmann::json::array();
    for (const auto& hit : manual.search(*query, language, static_cast<std::size_t>(limit)))
        results.push_back({{"id", hit.section.id},
                           {"chapter", hit.section.chapter},
                           {"title", hit.section.title},
                           {"snippet", hit.snippet},
                           {"match_count", hit.matchCount}});
    return manualAnswer({{"language", language}, {"query", *query}, {"results", results}});
}

McpToolResult McpToolExecutor::getManualSection(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "id");
    if (!id) return missingParameter("id");
    const auto language = manualLanguage(arguments);
    if (const auto section = manual.section(*id, language))
        return manualAnswer({{"id", section->id},
                             {"chapter", section->chapter},
                             {"title", section->title},
                             {"body", section->body},
                             {"language", language}});
    // The failure lists the ids of the same manual that was searched, so the caller can retry with
    // a valid one.
    std::string available;
    for (const auto& section : manual.sections(language))
        available += (available.empty() ? "" : ", ") + section.id;
    return McpToolResult::failure("Unknown section: " + *id + ". Available: " + available);
}

} // namespace trovix::mcp
