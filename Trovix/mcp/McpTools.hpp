#pragma once
// What the MCP host needs of the tools: the records of a tool definition and
// a tool result, and the interface through which tools/list and tools/call
// reach the tool executor. The host holds one McpTools for its lifetime; with
// none, tools/list is empty and every tools/call names an unknown tool.
//
// Tool definition in tools/list (jsonObject):
//   {"name", "description", "inputSchema", "annotations": {"title",
//    "readOnlyHint", "destructiveHint"}, "outputSchema"?}
// Tool content item (jsonObject): {"type", "text"?, "data"?, "mimeType"?};
// "text" items carry text, "image" items base64 data and a MIME type.

#include "Trovix/mcp/AnyCodableValue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trovix::mcp {

struct McpToolDefinition {
    std::string name;
    std::string title;
    bool readOnlyHint = false;
    bool destructiveHint = false;
    std::string description;
    AnyCodableValue::Object inputSchema;
    std::optional<AnyCodableValue::Object> outputSchema;

    AnyCodableValue::Object jsonObject() const;
};

struct McpToolContent {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> data;
    std::optional<std::string> mimeType;

    static McpToolContent textItem(std::string text);
    AnyCodableValue::Object jsonObject() const;
};

struct McpToolResult {
    std::vector<McpToolContent> content;
    bool isError = false;
    std::optional<AnyCodableValue> structuredContent;

    /// One text item, isError set.
    static McpToolResult failure(std::string text);
};

/// The tool executor as the host calls it.
class McpTools {
public:
    virtual ~McpTools() = default;
    /// The tools clients see, in served order. Any thread.
    virtual std::vector<McpToolDefinition> servedTools() const = 0;
    /// Runs one served tool. Never throws: every failure is a result with
    /// isError set. Any thread, any number at once; may block for long.
    virtual McpToolResult execute(const std::string& name, const AnyCodableValue::Object& arguments) = 0;
};

} // namespace trovix::mcp
