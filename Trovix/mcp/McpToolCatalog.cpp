/*
 * Turns the catalogue's JSON text into tool definitions and works out the list clients see. parse
 * fills in the host name, reads the text and hands its parts to the helpers, which throw
 * McpCodingError for a missing member. served then merges the inserted definitions into a copy of
 * the catalogue.
 */
#include "Trovix/mcp/McpToolCatalog.hpp"

#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/mcp/internal/EmbeddedResources.hpp"

#include <algorithm>

namespace trovix::mcp {
namespace {

// The reference points into object, so object must outlive it. An absent key and a value that
// isn't an object end in the same error, which names the key.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        throw McpCodingError(McpCodingErrorCase::decoding, key, "missing in the tool catalogue");
    return object.at(key);
}

AnyCodableValue::Object objectMember(const nlohmann::json& object, const char* key) {
    const auto value = AnyCodableValue::decodeJson(member(object, key));
    if (!value.object()) throw McpCodingError(McpCodingErrorCase::decoding, key, "not an object");
    return *value.object();
}

McpToolDefinition definition(const nlohmann::json& json) {
    McpToolDefinition tool;
    tool.name = member(json, "name").get<std::string>();
    tool.title = member(json, "title").get<std::string>();
    tool.readOnlyHint = member(json, "readOnlyHint").get<bool>();
    tool.destructiveHint = member(json, "destructiveHint").get<bool>();
    tool.description = member(json, "description").get<std::string>();
    tool.inputSchema = objectMember(json, "inputSchema");
    if (json.contains("outputSchema")) tool.outputSchema = objectMember(json, "outputSchema");
    return tool;
}

std::vector<McpToolDefinition> definitions(const nlohmann::json& array) {
    std::vector<McpToolDefinition> tools;
    for (const auto& element : array) tools.push_back(definition(element));
    return tools;
}

std::string replacedAll(std::string text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace

McpToolCatalog McpToolCatalog::parse(std::string_view json, std::string_view localHostName) {
    // The name is put into the raw text before parsing, so one pass reaches descriptions and
    // schemas alike. It goes in unescaped and must hold no quote or backslash.
    const auto document =
        nlohmann::json::parse(replacedAll(std::string(json), "{localHostName}", localHostName), nullptr, false);
    if (document.is_discarded()) throw McpCodingError(McpCodingErrorCase::decoding, "", "the catalogue is not JSON");
    // A wrong type met by get surfaces as an nlohmann exception, which is turned into
    // McpCodingError so that callers meet one error type.
    try {
        McpToolCatalog catalog{definitions(member(document, "catalogue")), definitions(member(document, "inserted")),
                               {}};
        for (const auto& insertion : member(document, "insertions"))
            catalog.insertions.push_back(
                {member(insertion, "anchor").get<std::string>(), member(insertion, "names").get<std::vector<std::string>>()});
        return catalog;
    } catch (const nlohmann::json::exception& error) {
        throw McpCodingError(McpCodingErrorCase::decoding, "", error.what());
    }
}

const McpToolCatalog& McpToolCatalog::shared() {
    static const auto* catalog = new McpToolCatalog(parse(resources::toolCatalogueJson, api::localHostName()));
    return *catalog;
}

std::vector<McpToolDefinition> McpToolCatalog::served() const {
    auto tools = catalogue;
    for (const auto& insertion : insertions) {
        const auto anchor = std::find_if(tools.begin(), tools.end(),
                                         [&](const McpToolDefinition& tool) { return tool.name == insertion.anchor; });
        // With catalogue A, B and inserted X, Y, an insertion after A naming Y, X gives A, X, Y,
        // B: position steps past each new tool. It has to come from insert's return value, because
        // inserting can invalidate older iterators. The anchor may itself be a tool placed by an
        // earlier insertion.
        auto position = anchor == tools.end() ? tools.end() : anchor + 1;
        for (const auto& tool : inserted)
            if (std::find(insertion.names.begin(), insertion.names.end(), tool.name) != insertion.names.end())
                position = tools.insert(position, tool) + 1;
    }
    return tools;
}

} // namespace trovix::mcp
