#pragma once
// Containment checks on resolved paths: "does this path lie inside that
// folder?" answered for the file the system would really reach, not for the
// text. "/root/../etc" is not inside "/root", and neither is "/root/link/x"
// when "link" points elsewhere.
//
// A path that does not exist yet (a file about to be written) is resolved up
// to its deepest existing ancestor; the rest must be plain names: a ".." or a
// symbolic link (even a dangling one) in it makes the path unresolvable, since
// the system would follow them when the file is made.
//
// Reads the file system; any thread. Between the check and the use another
// process can still swap a folder for a link: callers that write open with
// O_NOFOLLOW or through directory handles as well.

#include <filesystem>
#include <optional>

namespace platform {

/// The absolute, link-free path the system reaches for `path`; nothing when
/// it can't be resolved (see above), and for a path holding a NUL, which
/// the system would cut short there.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

/// True when `path` and `root` both resolve and `path` is `root` or lies inside it.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

/// True when the components of `root` begin `path` (whole components, a
/// trailing separator ignored). Compares the texts only: give resolved paths.
bool startsWithComponents(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace platform
