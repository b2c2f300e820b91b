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
//
// A folder that paths from outside may reach (a registered folder, the Mail
// folder, the home folder) is an AllowedRoot: it is opened as itself, never
// through a link at its own path, and only while it is the folder that was
// chosen (its identity); where a path lies is judged against where that
// opened folder is, and the names below it are opened through its
// descriptor (placeInOpenedRoots). A link or another folder put at a root's
// path between the check and the use leads nothing there.

#include "Platform/DirectoryHandles.hpp"

#include <filesystem>
#include <functional>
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

/// A folder that paths may lie in, and how it is opened: `open` gives the
/// folder itself (never through a link at `path`), and only while it is the
/// folder that was chosen; invalid with errno set otherwise (EXDEV: another
/// folder or a link is at its path).
struct AllowedRoot {
    std::filesystem::path path;
    std::function<UniqueFd()> open;
};
/// A root whose only record is its path (the home folder): opened as
/// itself (openDirectoryItself), so a link at its path is refused.
AllowedRoot rootAtItsPath(std::filesystem::path path);

/// Where a path lies below an opened root.
struct OpenedPlace {
    UniqueFd root;                  ///< the root holding it, opened and checked
    std::filesystem::path rootPath; ///< that root's path as it was given
    std::vector<std::string> names; ///< the names of the path below it, in order

    /// True when one of the names is hidden (starts with "."): the path leads
    /// into a hidden folder or names a hidden file.
    bool leadsIntoHiddenName() const;
    /// The names joined ("" for the root itself), for openBeneath.
    std::filesystem::path below() const;
};
/// The first of `roots` that holds `path` once links and ".." in it are
/// resolved (resolvedPath): each root is opened (AllowedRoot::open) and
/// judged by where the opened folder lies (realPathOf), so a root whose path
/// leads elsewhere now holds nothing. Nothing when `path` doesn't resolve or
/// no root holds it. Open what lies below through `root`, one name at a time
/// (openBeneath, openSubdirectory), never by path.
std::optional<OpenedPlace> placeInOpenedRoots(const std::filesystem::path& path, const std::vector<AllowedRoot>& roots);

/// True when the components of `root` begin `path` (whole components, a
/// trailing separator ignored). Compares the texts only: give resolved paths.
bool startsWithComponents(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace platform
