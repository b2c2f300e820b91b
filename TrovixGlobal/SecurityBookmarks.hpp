#pragma once
// SecurityBookmarks — the store of folders the user chose (searchable folders,
// AI folders, an external data folder), kept so they are known again at the
// next start.
//
// Layout (the data root is dataRootDirectoryUrl()):
//   <data root>/bookmarks_v2/<storage name>.data   one bookmark per folder (current)
//   <data root>/bookmarks_v2/*bookmark__*           older names, converted at construction
//   <data root>/bookmarks/*                          legacy store, converted at construction
// Every file holds the bookmark data of UlaTools/FolderBookmark.hpp. Because
// storage names collide (/a/b and /a_b both give _a_b), a file whose recorded
// path is another folder's is never replaced: the second folder gets the name
// "<storage name>-<hash>.data" instead (see internal/OwnedNames.hpp). The
// recorded path is the folder's as it is written on disk (names copied from a
// system that decomposes them stay decomposed); its composed form is only the
// key the file is named and found by.
//
// Linux grants no per-process access to folders, so resolving only checks that
// the folder is still the one that was chosen; there is no access to start or
// stop. A folder replaced by another one of the same name (device or inode
// differ) or by a link no longer is: its bookmark doesn't resolve, is never
// recorded anew from what is there now, and is reported among the unresolved
// ones, so the user chooses the folder again before anything in it is read.
//
// Failures never throw: they print one line on standard output (conversion
// failures go to the application log) and give false, nothing or an empty list.
//
// Threading: no lock. An instance must be used by one thread at a time; users
// create their own instance where they need one. Several instances may work on
// the same directory at once, sharing only the files.

#include "Platform/DirectoryHandles.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovix {

/// Outcomes of resolving a saved folder bookmark, in this order: resolved and
/// current; resolved but to be renewed; the folder no longer exists; resolving
/// failed; no bookmark saved.
enum class SecurityBookmarkStates { valid, stale, doesNotExist, error, noSecurityBookmark };

class SecurityBookmarks {
public:
    struct UnresolvedBookmark {
        std::filesystem::path bookmarkDataUrl; ///< the bookmark file that did not resolve
        std::string path;                      ///< the folder path recorded in it
        bool volumeMissing = false;            ///< the path lies on a removable volume not mounted now
        bool replaced = false;                 ///< another folder or a link is at the path now
        bool operator==(const UnresolvedBookmark&) const = default;
    };

    /// Empties the cache, then converts the legacy store and older names.
    SecurityBookmarks();
    virtual ~SecurityBookmarks() = default;

    /// Bookmark file → folder it resolved to, for this instance only.
    std::map<std::filesystem::path, std::filesystem::path> resolvedUrlsCache;

    /// Folders of all bookmark files that resolve, plus everything already cached.
    virtual std::vector<std::filesystem::path> allBookmarkedUrls();
    /// Bookmark files that don't resolve, sorted by path. `mountedVolumePaths`
    /// defaults to mountedVolumePaths() taken once at the start of the call.
    virtual std::vector<UnresolvedBookmark>
    unresolvedBookmarks(const std::optional<std::vector<std::string>>& mountedVolumePaths = std::nullopt);
    /// Current bookmark files (hidden files and older names left out), in listing order.
    virtual std::vector<std::filesystem::path> bookmarkFiles();
    /// Resolves a file of the current store; nothing for a folder replaced
    /// since it was chosen (see above).
    virtual std::optional<std::filesystem::path> resolveAndRefreshBookmark(const std::filesystem::path& fileUrl);
    /// The folder bookmarked for `folder`: from the cache, else from its file.
    virtual std::optional<std::filesystem::path> bookmarkedUrl(const std::filesystem::path& folder);
    /// Resolves any bookmark file (also outside the store) and caches the result
    /// under the folder's own bookmark file. Stale results are returned as well
    /// (the application's data folder is found this way).
    virtual std::optional<std::filesystem::path> resolveBookmark(const std::filesystem::path& fileUrl);
    /// Writes a fresh bookmark of `folder` (atomically). False when the folder
    /// can't be examined or the file can't be written.
    virtual bool saveBookmark(const std::filesystem::path& folder);
    /// Deletes the bookmark file of `folder` and drops its cache entry.
    virtual void removeBookmark(const std::filesystem::path& folder);
    /// Deletes a bookmark file and drops its cache entry.
    virtual void removeBookmarkFile(const std::filesystem::path& fileUrl);
    /// <data root>/bookmarks_v2, created when missing.
    virtual std::filesystem::path bookmarksDirectory();
    /// The bookmark file of `folder`: <storage name>.data, or its distinct
    /// variant when that file records another folder.
    virtual std::filesystem::path bookmarkFileUrl(const std::filesystem::path& folder);
    /// Converts every entry of <data root>/bookmarks into the current store.
    virtual void restoreLegacyBookmarks();
    /// Converts files with older names inside the current store.
    virtual void restoreBookmarks();

    /// The device and inode recorded for `folder` when it was chosen, read
    /// without changing anything; nothing when no bookmark of it is kept.
    static std::optional<ula::FolderIdentity> recordedIdentity(const std::filesystem::path& folder);
    /// The folder at `folder` opened as itself (never through a link at its
    /// path) and, while a bookmark of it is kept, only when it is the folder
    /// recorded (ula::isRecordedFolder): invalid with errno EXDEV when another
    /// folder or a link has taken its place, errno of the open otherwise.
    static platform::UniqueFd openChosenFolder(const std::filesystem::path& folder);
    /// Mount points of removable volumes (under /media, /run/media and /mnt),
    /// from /proc/self/mountinfo; empty when it can't be read.
    static std::vector<std::string> mountedVolumePaths();
    /// The path recorded in bookmark data, read without resolving it.
    static std::optional<std::string> bookmarkPath(const std::string& bookmarkData);
    /// True when `path` lies under /media, /run/media or /mnt and no mount point
    /// of `mountedVolumePaths` contains it.
    static bool isOnMissingVolume(const std::string& path, const std::vector<std::string>& mountedVolumePaths);

private:
    void convert(const std::filesystem::path& directory, bool onlyOlderNames);
    /// True for a file of the older naming scheme: "bookmark__" in its name,
    /// unless it is the current file of a folder whose own name holds that text.
    bool isOlderNamedFile(const std::filesystem::path& entry);
};

} // namespace trovix
