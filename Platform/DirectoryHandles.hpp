#pragma once
// DirectoryHandles — file work that can't be redirected by a symbolic link
// swapped in between a check and a write. Paths below a trusted directory
// are walked one name at a time with openat(O_NOFOLLOW), files are created
// with O_EXCL|O_NOFOLLOW and moved into place with a rename that never
// replaces what is there; the final location of an open descriptor is read
// back from the kernel (/proc/self/fd), not from the path text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// An owned file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    int release();

private:
    int fd = -1;
};

/// Opens the directory at `path` for *at() calls (links in `path` itself
/// are followed: the caller trusts it). Invalid with errno set on failure.
UniqueFd openDirectory(const std::filesystem::path& path);
/// Opens the directory at `path` itself: a link there is refused (errno
/// ELOOP or ENOTDIR), links before its last name are followed.
UniqueFd openDirectoryItself(const std::filesystem::path& path);
/// Opens the directory `name` inside `parent` without following a link.
/// Invalid with errno set on failure (ELOOP or ENOTDIR for a link).
UniqueFd openSubdirectory(int parent, const std::string& name);
/// Opens `relative` below the directory `parent` one name at a time, never
/// through a link: each name but the last must be a directory, the last is
/// opened with `flags` (O_NOFOLLOW and O_CLOEXEC added). Invalid with errno
/// set on failure: EXDEV for a path that is empty or absolute or holds "."
/// or "..", ELOOP or ENOTDIR for a link on the way.
UniqueFd openBeneath(int parent, const std::filesystem::path& relative, int flags);
/// The name, inside the open directory `directory`, to try in place of
/// `name` when nothing is called `name` there (errno ENOENT); nothing when
/// there is none.
using OtherName = std::function<std::optional<std::string>(int directory, const std::string& name)>;
/// openBeneath() that asks `otherName` for each name that is missing, and
/// gives the path it opened, below `parent`, in `opened`.
UniqueFd openBeneath(int parent, const std::filesystem::path& relative, int flags, const OtherName& otherName,
                     std::filesystem::path& opened);
/// Creates `name` inside `parent` for writing; fails (errno EEXIST) when
/// anything, a dangling link included, is there already.
UniqueFd createExclusive(int parent, const std::string& name);
/// A file in `directory`, open for reading and writing, that no name leads
/// to: it goes with its last descriptor. Made with O_TMPFILE, or where the
/// file system has none under a fresh hidden name that is removed at once.
/// Invalid with errno set on failure.
UniqueFd createUnnamed(const std::filesystem::path& directory);
/// A file being written in a directory that no one sees before it is placed,
/// and that a crash never leaves behind: an O_TMPFILE file, open for reading
/// and writing. Where the file system has no O_TMPFILE, the file is made
/// under `stagingName` (a hidden name the caller can recognise and sweep
/// after a crash), which the object removes again unless the file is placed.
class PendingFile {
public:
    /// Invalid (errno set) when no file could be made. `directory` must stay
    /// open while the object lives.
    PendingFile(int directory, std::string stagingName);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(file); }
    int fd() const { return file.get(); }
    /// A path that opens this very file (descriptorPath), for code that takes paths.
    std::filesystem::path path() const;
    /// Names the file `name` in the directory, never replacing what is there:
    /// false with errno set (EEXIST when the name is taken).
    bool place(const std::string& name);
    /// Names the file `name`, replacing a file there in one step (an O_TMPFILE
    /// file is linked under the staging name for that step). False with errno set.
    bool replace(const std::string& name);

private:
    int directory;
    UniqueFd file;
    std::string stagingName;
    bool staged = false; ///< the file is under stagingName now
};

/// Writes all of `bytes`. False with errno set.
bool writeAll(int fd, std::string_view bytes);
/// Writes all of `bytes`, then flushes them to the disk. False with errno set.
bool writeAndSync(int fd, std::string_view bytes);
/// Copies the first `bytes` of `from` (read from offset 0, its own offset
/// untouched) to the end of `to` in the kernel, chunk by chunk, then flushes
/// `to` to the disk. False with errno set (EIO when `from` ends early).
bool copyAndSync(int from, int to, std::uint64_t bytes);
/// Renames `from` to `to` inside `directory`, failing with EEXIST instead of
/// replacing an existing `to`. False with errno set.
bool renameWithoutReplacing(int directory, const std::string& from, const std::string& to);

/// Reads the whole of `fd` from its start (its own offset untouched) into
/// `out`, at most `limit` bytes. False with errno set (EFBIG when it holds more).
bool readWhole(int fd, std::string& out, std::size_t limit = SIZE_MAX);

/// Where an open descriptor lies now, links resolved; nothing when unknown.
std::optional<std::filesystem::path> realPathOf(int fd);
/// "/proc/<pid>/fd/<fd>": the name under which this process, the libraries
/// it uses and the programs it starts open the very file `fd` is open on,
/// whatever other names lead to now. Valid while `fd` stays open.
std::filesystem::path descriptorPath(int fd);

/// The system's text for an error number.
std::string errorText(int code);

} // namespace platform
