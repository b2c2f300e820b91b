/*
 * Keeps the chosen folders as one bookmark file each and turns those files back into folder paths.
 * Saving, looking up and converting get their file name through bookmarkFileIn, so one folder
 * leads to the same file on each path. Results of resolving collect in resolvedUrlsCache, which
 * lookups ask before they read a file. Construction converts the legacy store first and older
 * names second. Two strictness levels exist: resolveChosenFolder refuses a replaced folder, while
 * resolveBookmark accepts it.
 */
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include "Platform/AtomicFile.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/internal/OwnedNames.hpp"
#include "UlaTools/FolderBookmark.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trovix {
namespace {

using internal::NameOwnership;
using internal::printLine;

// Older bookmark file names carried this marker; such files are converted.
constexpr const char* olderNameMarker = "bookmark__";
// Mount points below these folders are removable volumes.
constexpr const char* volumeRoots[] = {"/media", "/run/media", "/mnt"};

bool isHidden(const fs::path& entry) {
    return entry.filename().string().starts_with('.');
}

// Matches the marker anywhere in the name, so a current file can match too; isOlderNamedFile
// settles that case.
bool hasOlderName(const fs::path& entry) {
    return entry.filename().string().find(olderNameMarker) != std::string::npos;
}

// Visible entries of `directory` in listing order; nullopt with `ec` set when it can't be listed.
std::optional<std::vector<fs::path>> visibleEntries(const fs::path& directory, std::error_code& ec) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(directory, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        if (!isHidden(it->path())) entries.push_back(it->path());
    }
    return entries;
}

// True when `path` equals `mountPoint` or lies below it (whole components only).
bool isWithin(const std::string& path, const std::string& mountPoint) {
    // The root needs its own case: in "/mnt/a" the character after the prefix "/" is 'm', so the
    // test below would fail.
    if (mountPoint == "/") return true;
    // The character after the prefix must be a slash: "/mnt/ab/x" starts with "/mnt/a", but
    // position 6 holds 'b', so it isn't inside that mount.
    return path == mountPoint || (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
}

// Mount points in /proc/self/mountinfo escape blanks, tabs, line feeds and
// backslashes as three octal digits.
std::string unescapeMountPoint(const std::string& field) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For the digits 040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The result isn't
            // scanned again, so an unescaped backslash can't start a new escape.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// The bookmark file of `folder` in `directory` (see bookmarkFileUrl); looks
// only at the files there.
fs::path bookmarkFileIn(const fs::path& directory, const fs::path& folder);

// The folder a record names while it is still the folder that was chosen.
// Another folder or a link in its place is no longer that folder: the record
// doesn't resolve, and is never made anew from what is there now, so the
// user chooses it again before anything in it is read.
std::optional<fs::path> resolveChosenFolder(std::string_view data, std::string& error) {
    auto resolved = ula::resolveFolderBookmark(data, error);
    if (!resolved) return std::nullopt;
    if (resolved->isLink || resolved->isStale) {
        error = "the folder at " + resolved->path.string() + " is no longer the one that was chosen (" +
                (resolved->isLink ? "a link" : "another folder") + " took its place)";
        return std::nullopt;
    }
    return resolved->path;
}

} // namespace

SecurityBookmarks::SecurityBookmarks() {
    resolvedUrlsCache.clear();
    // Virtual calls made during construction reach this class's versions, so overrides in a
    // derived class take no part in the conversion.
    restoreLegacyBookmarks();
    restoreBookmarks();
}

fs::path SecurityBookmarks::bookmarksDirectory() {
    fs::path directory = dataRootDirectoryUrl() / "bookmarks_v2";
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        fs::create_directories(directory, ec);
        // A failure is only printed and the path is returned all the same; callers notice it when
        // listing or writing there fails.
        if (ec) printLine("Error creating " + directory.string() + ": " + ec.message());
    }
    return directory;
}

fs::path SecurityBookmarks::bookmarkFileUrl(const fs::path& folder) {
    return bookmarkFileIn(bookmarksDirectory(), folder);
}

std::optional<ula::FolderIdentity> SecurityBookmarks::recordedIdentity(const fs::path& folder) {
    // Builds the path itself because bookmarksDirectory() would create a missing directory, and
    // this lookup must change nothing.
    const fs::path file = bookmarkFileIn(dataRootDirectoryUrl() / "bookmarks_v2", folder);
    std::string data, error;
    if (!ula::readFolderBookmarkFile(file, data, error)) return std::nullopt;
    const auto recorded = ula::folderBookmarkPath(data);
    // bookmarkFileIn also returns names that are free or not owned by this folder, so the recorded
    // path has to match before its identity counts.
    if (!recorded || internal::ownerKey(*recorded) != internal::ownerKey(folder)) return std::nullopt;
    return ula::folderBookmarkIdentity(data);
}

platform::UniqueFd SecurityBookmarks::openChosenFolder(const fs::path& folder) {
    auto opened = platform::openDirectoryItself(folder);
    if (!opened) {
        // A link or something that isn't a directory gets the same code as a replaced folder, so
        // callers test one value for both.
        if (errno == ELOOP || errno == ENOTDIR) errno = EXDEV;
        return opened;
    }
    const auto recorded = recordedIdentity(folder);
    // The identity comes from the open descriptor, not from the path, so it describes the very
    // folder that is handed out even if the path changes meanwhile.
    const auto found = ula::folderIdentity(opened.get());
    // Without a recorded identity there is nothing to compare and the folder is accepted. With
    // one, an identity that can't be read counts as a mismatch.
    if (!recorded || (found && ula::isRecordedFolder(*recorded, *found))) return opened;
    errno = EXDEV;
    return platform::UniqueFd();
}

namespace {

fs::path bookmarkFileIn(const fs::path& directory, const fs::path& folder) {
    std::string key = internal::ownerKey(folder);
    // The callback classifies each candidate name by what is on disk: nothing there, this folder's
    // record, another folder's record, or a file that names no folder.
    auto chosen = internal::chooseOwnedName(key, ".data", [&](const std::string& name) {
        fs::path file = directory / name;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a dangling link occupies the name instead
        // of counting as free.
        if (!fs::exists(fs::symlink_status(file, ec))) return NameOwnership::free;
        std::string data, error;
        if (!ula::readFolderBookmarkFile(file, data, error)) return NameOwnership::unowned;
        auto recorded = ula::folderBookmarkPath(data);
        if (!recorded) return NameOwnership::unowned;
        // Compares keys rather than raw paths, because the recorded path may be decomposed while
        // the key is composed.
        return internal::ownerKey(*recorded) == key ? NameOwnership::mine : NameOwnership::taken;
    });
    if (chosen) return directory / chosen->name;
    // No candidate was chosen, yet callers need a path. What lies under this last name isn't
    // examined here, which is one reason recordedIdentity compares the folder again.
    return directory / internal::candidateName(key, internal::ownedNameCandidateCount, ".data");
}

} // namespace

// Leaves the cache alone: convert enters the folder itself, other callers get an entry at the next
// successful resolve.
bool SecurityBookmarks::saveBookmark(const fs::path& folder) {
    std::string error;
    // Recorded as it is written on disk (its names may be decomposed), found
    // by its composed key.
    auto data = ula::makeFolderBookmark(internal::recordedPath(folder), error);
    if (!data) {
        printLine(error);
        return false;
    }
    try {
        platform::writeFileAtomically(bookmarkFileUrl(folder), *data);
    } catch (const platform::FileError& e) {
        printLine(e.what());
        return false;
    }
    return true;
}

std::optional<fs::path> SecurityBookmarks::resolveBookmark(const fs::path& fileUrl) {
    std::string data, error;
    if (!ula::readFolderBookmarkFile(fileUrl, data, error)) {
        printLine(error);
        return std::nullopt;
    }
    auto resolved = ula::resolveFolderBookmark(data, error);
    if (!resolved) {
        printLine(error);
        return std::nullopt;
    }
    // The key is the folder's own file, not fileUrl, so a bookmark read from elsewhere is found by
    // a later bookmarkedUrl call.
    resolvedUrlsCache[bookmarkFileUrl(resolved->path)] = resolved->path;
    return resolved->path;
}

std::optional<fs::path> SecurityBookmarks::resolveAndRefreshBookmark(const fs::path& fileUrl) {
    // A hit skips both the file and the check of the folder, so this instance keeps an earlier
    // answer while the entry stays cached.
    if (auto it = resolvedUrlsCache.find(fileUrl); it != resolvedUrlsCache.end()) return it->second;
    std::string data, error;
    // An unreadable file gives nothing without a printed line; unresolvedBookmarks prints one when
    // it finds no path in it.
    if (!ula::readFolderBookmarkFile(fileUrl, data, error)) return std::nullopt;
    auto resolved = resolveChosenFolder(data, error);
    if (!resolved) {
        printLine("Lesezeichen nicht aufloesbar: " + fileUrl.filename().string() + " " + error);
        return std::nullopt;
    }
    resolvedUrlsCache[fileUrl] = *resolved;
    return resolved;
}

std::optional<fs::path> SecurityBookmarks::bookmarkedUrl(const fs::path& folder) {
    fs::path file = bookmarkFileUrl(folder);
    if (auto it = resolvedUrlsCache.find(file); it != resolvedUrlsCache.end()) return it->second;
    std::error_code ec;
    // Tested first so that a folder never bookmarked gives nothing quietly; resolveBookmark would
    // print a read error.
    if (fs::exists(file, ec)) return resolveBookmark(file);
    return std::nullopt;
}

std::vector<fs::path> SecurityBookmarks::bookmarkFiles() {
    std::error_code ec;
    auto entries = visibleEntries(bookmarksDirectory(), ec);
    if (!entries) return {};
    // A file that convert couldn't take over keeps its older name. It is dropped here, so
    // unresolvedBookmarks doesn't report it either.
    std::erase_if(*entries, [this](const fs::path& entry) { return isOlderNamedFile(entry); });
    return *entries;
}

std::vector<fs::path> SecurityBookmarks::allBookmarkedUrls() {
    // Called for its effect on the cache; the list below is built from there and so comes in the
    // order of the bookmark file paths.
    for (const auto& file : bookmarkFiles()) resolveAndRefreshBookmark(file);
    std::vector<fs::path> folders;
    for (const auto& [file, folder] : resolvedUrlsCache) folders.push_back(folder);
    return folders;
}

std::vector<SecurityBookmarks::UnresolvedBookmark>
SecurityBookmarks::unresolvedBookmarks(const std::optional<std::vector<std::string>>& mountedVolumes) {
    const std::vector<std::string> mounted = mountedVolumes ? *mountedVolumes : mountedVolumePaths();
    std::vector<UnresolvedBookmark> unresolved;
    for (const auto& file : bookmarkFiles()) {
        if (resolveAndRefreshBookmark(file)) continue;
        std::string data, error;
        std::optional<std::string> path;
        // Reads the recorded path without resolving it, since the folder itself may be gone.
        if (ula::readFolderBookmarkFile(file, data, error)) path = bookmarkPath(data);
        if (!path) {
            printLine("Lesezeichen ohne lesbaren Pfad: " + file.filename().string());
            continue;
        }
        std::error_code ec;
        // The bookmark didn't resolve, so whatever is at the path counts as a replacement, even a
        // dangling link. A folder that was simply deleted gives false.
        const bool replaced = fs::exists(fs::symlink_status(*path, ec));
        unresolved.push_back({file, *path, isOnMissingVolume(*path, mounted), replaced});
    }
    std::sort(unresolved.begin(), unresolved.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return unresolved;
}

void SecurityBookmarks::removeBookmark(const fs::path& folder) {
    removeBookmarkFile(bookmarkFileUrl(folder));
}

void SecurityBookmarks::removeBookmarkFile(const fs::path& fileUrl) {
    if (::unlink(fileUrl.c_str()) != 0) printLine("Delete failed e354656 " + fileUrl.string());
    // Erased even when the deletion failed, so the next lookup goes back to the file.
    resolvedUrlsCache.erase(fileUrl);
}

void SecurityBookmarks::restoreLegacyBookmarks() {
    fs::path legacy = dataRootDirectoryUrl() / "bookmarks";
    std::error_code ec;
    // An absent legacy store is the normal case and returns here, before convert would log that it
    // can't be listed.
    if (!fs::exists(fs::symlink_status(legacy, ec))) return;
    convert(legacy, false);
}

void SecurityBookmarks::restoreBookmarks() {
    convert(bookmarksDirectory(), true);
}

void SecurityBookmarks::convert(const fs::path& directory, bool onlyOlderNames) {
    std::error_code ec;
    // The names are collected before the loop, because converting the current store adds and
    // deletes files in the directory being listed.
    auto entries = visibleEntries(directory, ec);
    if (!entries) {
        ula::logMessage(ec.message());
        return;
    }
    for (const auto& entry : *entries) {
        if (onlyOlderNames && !isOlderNamedFile(entry)) continue;
        std::string data, error;
        if (!ula::readFolderBookmarkFile(entry, data, error)) {
            printLine(error);
            // The entry stays on disk, so the next construction tries it again, for example once
            // its volume is mounted.
            continue;
        }
        const auto resolved = resolveChosenFolder(data, error);
        if (!resolved) {
            printLine(error);
            continue;
        }
        const fs::path target = bookmarkFileUrl(*resolved);
        // Cached before the write, so the folder is known to this instance even if saving fails.
        resolvedUrlsCache[target] = *resolved;
        // The old entry goes only once its replacement is written, and never
        // when it is that replacement.
        if (!saveBookmark(*resolved) || target == entry) continue;
        if (::unlink(entry.c_str()) != 0) {
            ula::logMessage(std::strerror(errno));
            // Ends the whole run, not just this entry; the entries after it wait for the next
            // construction.
            return;
        }
    }
}

bool SecurityBookmarks::isOlderNamedFile(const fs::path& entry) {
    if (!hasOlderName(entry)) return false;
    // A folder whose own name holds the marker has a current file that holds it too.
    std::string data, error;
    // A marked file that can't be read counts as older, which keeps it out of bookmarkFiles.
    if (!ula::readFolderBookmarkFile(entry, data, error)) return true;
    auto recorded = ula::folderBookmarkPath(data);
    // The folder /a/bookmark__x is stored as _a_bookmark__x.data. Its recorded path leads back to
    // that same file, so it is current, not older.
    return !recorded || bookmarkFileUrl(*recorded) != entry;
}

std::vector<std::string> SecurityBookmarks::mountedVolumePaths() {
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        // Fields: mount id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        // Unescaped only after splitting: a blank inside a mount point would otherwise end the
        // field early.
        mountPoint = unescapeMountPoint(mountPoint);
        for (const char* volumeRoot : volumeRoots) {
            // The added slash leaves out the roots themselves and names such as "/mnt2".
            if (mountPoint.starts_with(std::string(volumeRoot) + "/")) {
                paths.push_back(mountPoint);
                break;
            }
        }
    }
    return paths;
}

std::optional<std::string> SecurityBookmarks::bookmarkPath(const std::string& bookmarkData) {
    auto path = ula::folderBookmarkPath(bookmarkData);
    if (!path) return std::nullopt;
    return path->string();
}

bool SecurityBookmarks::isOnMissingVolume(const std::string& path, const std::vector<std::string>& mountedVolumes) {
    // Normalised first, so "/media/../home/x" becomes "/home/x" and isn't taken for a volume path.
    std::string normal = fs::path(path).lexically_normal().string();
    bool onVolume = std::any_of(std::begin(volumeRoots), std::end(volumeRoots),
                                [&](const char* root) { return normal.starts_with(std::string(root) + "/"); });
    if (!onVolume) return false;
    // With "/media/u/stick" mounted, "/media/u/stick/docs" isn't missing; with an empty list it
    // is. An ordinary folder below /mnt that no mount contains counts as missing too.
    return std::none_of(mountedVolumes.begin(), mountedVolumes.end(),
                        [&](const std::string& mountPoint) { return isWithin(normal, mountPoint); });
}

} // namespace trovix
