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
// O_NOFOLLOW or through directory handles as well, and readers open first and
// judge the descriptor (openInside).

#include "Platform/DirectoryHandles.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The absolute, link-free path the system reaches for `path`; nothing when
/// it can't be resolved (see above), and for a path holding a NUL, which
/// the system would cut short there.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

/// True when `path` and `root` both resolve and `path` is `root` or lies inside it.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

/// Opens the file at `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added)
/// and keeps it only when the opened file itself lies inside `root` by real
/// path: a link as its last name is refused (ELOOP), one on the way may
/// lead anywhere inside. Invalid with errno set on failure (EXDEV outside).
UniqueFd openInside(const std::filesystem::path& path, const std::filesystem::path& root, int flags);

/// Where a resolved path lies among folders.
struct PlaceInRoot {
    std::filesystem::path root;     ///< the folder holding it, resolved
    std::vector<std::string> names; ///< the names of the path below it, in order

    /// True when one of the names is hidden (starts with "."): the path leads
    /// into a hidden folder or names a hidden file.
    bool leadsIntoHiddenName() const;
};
/// The first of `roots` (each resolved first) whose components begin
/// `resolved` (a path resolvedPath gave), and the names below it; nothing
/// when none of them holds it.
std::optional<PlaceInRoot> placeInRoots(const std::filesystem::path& resolved,
                                        const std::vector<std::filesystem::path>& roots);

/// True when the components of `root` begin `path` (whole components, a
/// trailing separator ignored). Compares the texts only: give resolved paths.
bool startsWithComponents(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace platform
