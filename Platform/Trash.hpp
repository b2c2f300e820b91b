#pragma once
// The user's freedesktop trash ($XDG_DATA_HOME/Trash): moving an item there the
// way file managers do, so it can be restored from them.
//
// Layout (freedesktop Trash specification, "home trash"):
//   Trash/files/<name>              the item itself, moved with rename(2)
//   Trash/info/<name>.trashinfo     "[Trash Info]\nPath=<percent-encoded absolute path>\n"
//                                   "DeletionDate=<local time YYYY-MM-DDThh:mm:ss>\n"
// <name> is the item's own name, or "<name>.<n>" (n = 2, 3, ...) when that name
// is taken. The info file is created first with O_EXCL, which reserves the name
// even against another program trashing at the same moment, and the move never
// replaces an item already at <name> (the next name is tried); when the move
// fails, the info file is removed again and the item stays where it was. At
// most 10000 names are tried.
//
// Only items on the file system of the home trash are moved: an item elsewhere
// would have to be copied, and a half-finished copy of a large folder is worse
// than no move at all, so that case fails with EXDEV and changes nothing.
//
// Any thread; no state.

#include <filesystem>

namespace platform {

/// Moves `item` (a file or a whole folder) into the home trash and returns its
/// new location. Throws FileError (with the reason) and leaves the item in place
/// when it doesn't exist, lies on another file system, or can't be moved.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

} // namespace platform
