#pragma once
// FolderBookmark — the bookmark data of a folder (or file) the user chose.
//
// Linux has no per-process grants to folders, so a bookmark here is only a
// record of which folder was chosen and which file-system object it was:
//
//   {"path": "/home/anna/Invoices", "device": 2049, "inode": 1835021}
//
//   path    string  absolute path of the chosen item when the bookmark was made
//   device  number  st_dev of the item then
//   inode   number  st_ino of the item then
//
// Resolving: (1) the path no longer exists → unresolvable (an error);
// (2) it exists but device or inode differ (the folder was replaced by another
// one of the same name, or by a link to another) → resolved, but stale;
// (3) otherwise resolved and current. Whether the path itself is now a link
// is told apart (isLink), whatever it leads to: a chosen folder never is one.
// What a stale or linked record means is the caller's: a Mail root is
// recorded anew, a searchable folder must be chosen again. A moved folder
// cannot be followed on Linux: its bookmark is unresolvable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ula {

/// Bookmark files hold one small JSON object; anything larger is not one.
constexpr std::size_t maxFolderBookmarkBytes = 64 * 1024;

struct ResolvedFolderBookmark {
    std::filesystem::path path;
    bool isStale = false;
    bool isLink = false; ///< the path itself is a symbolic link now
};

/// Which file-system object a folder is: its device and inode.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

/// Whether `found` is still the folder recorded as `recorded`: the same inode.
/// The device number alone may change, as a network, FUSE, overlay or btrfs
/// file system, or a drive that comes back under another device name, gives
/// the same folder a new one at each mount. Another folder put in its place
/// has another inode; a link there is refused apart (it has no identity of
/// its own, see folderIdentity).
bool isRecordedFolder(const FolderIdentity& recorded, const FolderIdentity& found);

/// The bookmark data (JSON text) for the existing item at `path`, or nullopt
/// with a message in `error` when it can't be examined. Any thread.
std::optional<std::string> makeFolderBookmark(const std::filesystem::path& path, std::string& error);

/// Resolves bookmark data; nullopt with a message in `error` when the data is
/// not a bookmark or its path is gone. Any thread.
std::optional<ResolvedFolderBookmark> resolveFolderBookmark(std::string_view data, std::string& error);

/// The path recorded in bookmark data, read without looking at the file system;
/// nullopt when the data holds none.
std::optional<std::filesystem::path> folderBookmarkPath(std::string_view data);
/// The device and inode recorded in bookmark data; nothing when it holds none.
std::optional<FolderIdentity> folderBookmarkIdentity(std::string_view data);
/// The identity of the folder at `path` itself, never what a link there
/// leads to: nothing for a link, a missing path or anything not a folder.
std::optional<FolderIdentity> folderIdentity(const std::filesystem::path& path);
/// The identity of the folder open at `fd`; nothing when it is no folder.
std::optional<FolderIdentity> folderIdentity(int fd);

/// Reads a bookmark file into `data`; false with a message in `error` when it
/// can't be read or is larger than maxFolderBookmarkBytes.
bool readFolderBookmarkFile(const std::filesystem::path& file, std::string& data, std::string& error);

} // namespace ula
