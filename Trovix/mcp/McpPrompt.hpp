#pragma once
// The prompts the MCP host offers (prompts/list, prompts/get): short task
// descriptions that steer an assistant to the right tools. The catalogue is
// fixed, built once on first use, and never changes.
//
// A template holds placeholders "{{name}}" of its declared arguments (every
// declared argument has one, and no other names appear). render fills them in
// declaration order: the given value when it is not empty, else the prompt's
// fallback, else the empty text; each replacement is literal and sees the
// text the previous ones left, so a value holding a later placeholder is
// filled too. Undeclared names in the given map are ignored.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mcp {

struct McpPrompt {
    struct Argument {
        std::string name;
        std::string description;
        bool required = false;
    };

    std::string name;
    std::string title;
    std::string description;
    std::vector<Argument> arguments;
    std::string templateText;
    std::map<std::string, std::string> fallbacks;

    /// The eight prompts in the order of prompts/list. Any thread.
    static const std::vector<McpPrompt>& catalogue();
    /// The filled template. Never fails.
    std::string render(const std::map<std::string, std::string>& values) const;
};

} // namespace trovix::mcp
