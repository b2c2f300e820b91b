#pragma once
// McpToolCatalog — the tools assistants see: the fixed catalogue, the
// definitions served outside it, and where those are inserted.
//
// The definitions are data compiled into the program (resources/
// tool-catalogue.json):
//   {"catalogue": [definition…], "inserted": [definition…],
//    "insertions": [{"anchor": name, "names": [name…]}…]}
//   definition: {"name", "title", "readOnlyHint", "destructiveHint",
//                "description", "inputSchema", "outputSchema"?}
// The text "{localHostName}" in a description or schema stands for this
// machine's host name; it is filled in once, when the catalogue is built.
//
// Served list: the catalogue, and for each insertion in order the inserted
// definitions it names (in their own order) placed right after the first
// definition called `anchor`, or at the end when there is none.
//
// Built once on first use (thread-safe); immutable afterwards. Any thread.

#include "Trovix/mcp/McpTools.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trovix::mcp {

struct McpToolInsertion {
    std::string anchor;
    std::vector<std::string> names;
};

struct McpToolCatalog {
    std::vector<McpToolDefinition> catalogue;
    std::vector<McpToolDefinition> inserted;
    std::vector<McpToolInsertion> insertions;

    /// The program's catalogue.
    static const McpToolCatalog& shared();
    /// A catalogue of the JSON form above, with `localHostName` filled in.
    /// Throws McpCodingError{decoding} for text of another shape.
    static McpToolCatalog parse(std::string_view json, std::string_view localHostName);

    /// The list clients see, in served order.
    std::vector<McpToolDefinition> served() const;
};

} // namespace trovix::mcp
