#pragma once
// SharedFolderDirectory — one folder inside a shared folder, opened by walking
// from the shared folder's root one name at a time without following links,
// plus the checks that make a path from the sync server usable there.
// Private to the mobile module.
//
// A path from the server is usable when it is relative and every component is
// a plain name: not empty, not "." or "..", not hidden (no leading "."), no
// NUL. Components are composed to NFC, so the phone's spelling and ours meet.
//
// The walk starts at the shared folder opened as itself, and only while it is
// the folder that was chosen (openSharedFolder); everything after the walk
// works on the open descriptor: a folder renamed or swapped for a link in the
// meantime, the shared folder's own included, can't move a write or a
// removal elsewhere. Paths handed to code that takes path names go through
// /proc/self/fd/<descriptor>, which names the opened folder itself.

#include "Platform/DirectoryHandles.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mobile::detail {

/// The components of `relativePath` when it is usable inside a shared folder
/// (rules above), composed to NFC; nothing otherwise.
std::optional<std::vector<std::string>> sharedFolderComponents(std::string_view relativePath);

/// True when `name` holds a control character (C0, DEL, C1) or a line or
/// paragraph separator. No file the phone sends may be created under such a
/// name: it would break the lines of every list and log that shows it.
bool holdsControlCharacter(std::string_view name);

/// `components` joined with "/".
std::string joinedSyncPath(const std::vector<std::string>& components);
/// The same with the last of `components` replaced by `name` (a file beside it).
std::string siblingSyncPath(std::vector<std::string> components, std::string name);

/// `text` without the spaces (Unicode category Zs) and tabs at either end;
/// line breaks stay.
std::string trimmedSyncText(std::string_view text);

/// A signed 64-bit decimal integer (an optional sign, then digits only).
std::optional<std::int64_t> parseSyncInt64(std::string_view text);

/// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
/// pieces; nothing when it can't be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);
/// Two hex digests name the same bytes (letter case aside).
bool sameDigest(std::string_view a, std::string_view b);

/// ".trovix-sync-<uuid>.part": where a download or a file sent over the local
/// network is written on a file system without O_TMPFILE, and where versions
/// before it wrote every download.
std::string stagingFileName();
/// Marks the staging file open at `fd` as being written (an open file
/// description lock, which goes with its last descriptor, also when the
/// process is killed): removeDownloadLeftovers leaves it alone meanwhile.
/// False when the file system takes no locks (it is swept like any other).
bool holdStagingFile(int fd);

/// The shared folder `root` opened as itself while it is the folder that was
/// chosen (SecurityBookmarks::openChosenFolder). Invalid with errno set
/// (EXDEV: another folder or a link is at its path).
platform::UniqueFd openSharedFolder(const std::filesystem::path& root);

/// Removes, in every folder below `root` (opened by openSharedFolder; links
/// not followed, hidden folders left out), the files that an interrupted
/// download or transfer left: staging files no one holds (holdStagingFile),
/// the "..trovix-sync-<uuid>.part.<uuid>.download" files and the
/// ".<uuid>.lan-transfer" files of earlier versions. No other name is
/// touched. The number removed.
std::size_t removeDownloadLeftovers(const std::filesystem::path& root);

class SharedFolderDirectory {
public:
    enum class Kind { none, file, directory, other };

    /// Opens the folder that holds the last of `components` below `root`
    /// (opened by openSharedFolder). With `create`, missing folders are made
    /// (0755). Nothing on failure, with `error` set to the reason; errno tells
    /// ENOENT (a folder is missing) from ELOOP/ENOTDIR (a link or a file is in
    /// the way).
    static std::optional<SharedFolderDirectory> open(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components, bool create,
                                                     std::string& error);

    int fd() const { return handle.get(); }
    /// Numbered names tried for a free one before giving up.
    static constexpr unsigned maxNumberedNames = 10'000;

    /// What `name` in this folder is; a link counts as `other` and is not followed.
    Kind kind(const std::string& name) const;
    /// Why the file system of `root` can't hold one of `components` (longer
    /// than its limit); nothing when it can. Asked before anything is made.
    static std::optional<std::string> namesProblem(const std::filesystem::path& root,
                                                   const std::vector<std::string>& components);
    /// The first of "name", "name 1.ext", "name 2.ext", … that is free here
    /// (numberedNameIn). Nothing, with `error` set, when a candidate can't be
    /// held or looked at, or when the first maxNumberedNames are all taken.
    std::optional<std::string> nextAvailableName(const std::string& name, std::string& error) const;
    /// "name" for attempt 0, then "name 1.ext", "name 2.ext", … for a file in
    /// the folder `directory`, each with its base shortened on a character
    /// boundary where the folder's file system could not hold it otherwise:
    /// a name that fits exactly still has numbered names beside it.
    static std::string numberedNameIn(int directory, const std::string& name, unsigned attempt);
    /// The first of numberedNameIn's names (attempts below `bound`) at which
    /// nothing is in `directory`; it is only looked at, not claimed.
    static std::optional<std::string> firstFreeNameIn(int directory, const std::string& name, unsigned bound,
                                                      std::string& error);
    /// A path naming `name` inside this very folder (through /proc/self/fd).
    std::filesystem::path handlePath(const std::string& name) const;
    /// A new file in this folder that no one sees until it is placed (an
    /// O_TMPFILE file; where the file system has none, one under a
    /// stagingFileName, which removeDownloadLeftovers sweeps after a crash).
    platform::PendingFile createPending() const;
    /// Removes the file or link `name` itself; never a folder.
    bool removeFile(const std::string& name);
    /// Modification time (ns) and size of `name`, links not followed.
    std::optional<std::pair<std::int64_t, std::int64_t>> stamp(const std::string& name) const;

private:
    explicit SharedFolderDirectory(platform::UniqueFd handle) : handle(std::move(handle)) {}
    platform::UniqueFd handle;
};

} // namespace trovix::mobile::detail
