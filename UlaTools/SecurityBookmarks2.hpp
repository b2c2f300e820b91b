#pragma once
// SecurityBookmarks2 — the kit's simple store of single bookmarks, each in a
// file of the caller's choosing in documentsDirectory() (no extension added).
// The data is that of FolderBookmark.hpp. Unlike the application's bookmark
// store it has no cache, no listing, no conversions, and a stale bookmark is not
// returned at all.
//
// Nothing throws; failures print one line on standard output. No state: any
// thread, as long as two callers don't use one file name at once.

#include <filesystem>
#include <optional>
#include <string>

namespace ula {

class SecurityBookmarks2 {
public:
    /// Writes a bookmark of `url` to documentsDirectory()/name. False (printed)
    /// when `url` can't be examined or the file can't be written.
    bool saveBookmark(const std::filesystem::path& url, const std::string& name);
    /// The item bookmarked under `name`; nothing when there is no such file, it
    /// does not resolve, or the bookmark is stale.
    std::optional<std::filesystem::path> resolveBookmark(const std::string& name);
    /// Deletes the bookmark file `name`; prints when that fails.
    void removeBookmark(const std::string& name);
};

} // namespace ula
