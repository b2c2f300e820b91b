#pragma once
// AsciiText — the splitting, case folding and trimming that HTTP texts need: header
// names, methods, media types and host names compare without regard to ASCII
// case; other bytes are left as they are.

#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// `text` with A–Z turned into a–z.
std::string asciiLowercased(std::string_view text);
/// `text` split at every `separator`, empty pieces dropped ("/a//b/" gives "a", "b").
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);
/// `text` without the `characters` at either end.
std::string_view trimmed(std::string_view text, std::string_view characters);

} // namespace trovix::api
