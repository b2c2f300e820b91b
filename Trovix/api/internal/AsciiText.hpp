#pragma once
// AsciiText — the splitting, case folding, trimming and hex writing that HTTP
// texts and tokens need: header names, methods, media types and host names
// compare without regard to ASCII case; other bytes are left as they are.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// `text` with A–Z turned into a–z.
std::string asciiLowercased(std::string_view text);
/// `text` split at every `separator`, empty pieces dropped ("/a//b/" gives "a", "b").
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);
/// The bytes as lower-case hexadecimal digits, two per byte.
std::string lowerHex(const unsigned char* bytes, std::size_t count);
/// `text` without the `characters` at either end.
std::string_view trimmed(std::string_view text, std::string_view characters);

} // namespace trovix::api
