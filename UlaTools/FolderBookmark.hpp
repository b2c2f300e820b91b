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
// one of the same name) → resolved, but stale: the caller should make a new
// bookmark; (3) otherwise resolved and current. A moved folder cannot be
// followed on Linux: its bookmark is unresolvable.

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
};

/// The bookmark data (JSON text) for the existing item at `path`, or nullopt
/// with a message in `error` when it can't be examined. Any thread.
std::optional<std::string> makeFolderBookmark(const std::filesystem::path& path, std::string& error);

/// Resolves bookmark data; nullopt with a message in `error` when the data is
/// not a bookmark or its path is gone. Any thread.
std::optional<ResolvedFolderBookmark> resolveFolderBookmark(std::string_view data, std::string& error);

/// The path recorded in bookmark data, read without looking at the file system;
/// nullopt when the data holds none.
std::optional<std::filesystem::path> folderBookmarkPath(std::string_view data);

/// Reads a bookmark file into `data`; false with a message in `error` when it
/// can't be read or is larger than maxFolderBookmarkBytes.
bool readFolderBookmarkFile(const std::filesystem::path& file, std::string& data, std::string& error);

} // namespace ula
