/*
 * Turns tool definitions and content items into JSON objects and builds the one-item failure
 * result. Required members are written even when they are empty, while optional ones appear only
 * when set, so an absent member is left out instead of being sent as null.
 */
#include "Trovix/mcp/McpTools.hpp"

namespace trovix::mcp {

AnyCodableValue::Object McpToolDefinition::jsonObject() const {
    AnyCodableValue::Object object{
        {"name", name},
        {"description", description},
        {"inputSchema", inputSchema},
        {"annotations", AnyCodableValue::Object{{"title", title},
                                                {"readOnlyHint", readOnlyHint},
                                                {"destructiveHint", destructiveHint}}},
    };
    if (outputSchema) object.emplace("outputSchema", *outputSchema);
    return object;
}

// The braces fill the members in declared order, type, text, data, mimeType, so reordering the
// struct would silently move the text elsewhere.
McpToolContent McpToolContent::textItem(std::string text) { return McpToolContent{"text", std::move(text), {}, {}}; }

AnyCodableValue::Object McpToolContent::jsonObject() const {
    AnyCodableValue::Object object{{"type", type}};
    if (text) object.emplace("text", *text);
    if (data) object.emplace("data", *data);
    if (mimeType) object.emplace("mimeType", *mimeType);
    return object;
}

McpToolResult McpToolResult::failure(std::string text) {
    return McpToolResult{{McpToolContent::textItem(std::move(text))}, true, std::nullopt};
}

} // namespace trovix::mcp
