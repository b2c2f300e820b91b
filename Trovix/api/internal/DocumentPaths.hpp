#pragma once
// DocumentPaths — how the document endpoints read path texts: absolute paths
// normalised before any check ("a/../b" is b, a trailing "/" goes), names and
// extensions taken as a file URL would give them, and the one query-number
// reading of "page", "offset" and "limit".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::api {

/// `text` made absolute (against the working directory when relative),
/// normalised lexically ("." and ".." resolved as text, links not followed),
/// without a trailing "/" (except "/" itself), in composed form (NFC).
std::string normalizedPath(std::string_view text);

/// The last component of a path text, trailing "/" ignored ("" for "/").
std::string lastPathComponent(std::string_view path);

/// The lower-cased text after the last "." of the path's last component; ""
/// when there is none or the name only begins with it (".profile").
std::string lowercasedPathExtension(std::string_view path);

/// The query value as a signed decimal number (the identifier reading's
/// syntax); nothing when absent or not such a number.
std::optional<std::int64_t> queryNumber(const std::optional<std::string>& value);

} // namespace trovix::api
