#pragma once
// The data files compiled into the MCP module (resources/*.json, turned into
// sources by cmake/EmbedText.cmake).

#include <string_view>

namespace trovix::mcp::resources {

extern const std::string_view toolCatalogueJson;
extern const std::string_view manualDeJson;
extern const std::string_view manualEnJson;

} // namespace trovix::mcp::resources
