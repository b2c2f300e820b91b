/*
 * Wraps POSIX descriptors in an owning handle and builds path walking, file creation, copying and
 * reading on top of it. The functions that open something return a handle that tests false on
 * failure, with the reason left in errno, so a caller must read errno before another call changes
 * it. A PendingFile is written through its descriptor and gets its name from place() or replace().
 * Its `staged` flag decides how that is done and whether the destructor has a name to remove.
 */
#include "Platform/DirectoryHandles.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

UniqueFd::~UniqueFd() {
    if (fd >= 0) ::close(fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    const int taken = fd;
    fd = -1;
    return taken;
}

UniqueFd openDirectory(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd openDirectoryItself(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openSubdirectory(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openBeneath(int parent, const fs::path& relative, int flags) {
    fs::path opened;
    // The null `otherName` makes an empty function, so a missing name stays a plain ENOENT.
    return openBeneath(parent, relative, flags, nullptr, opened);
}

UniqueFd openBeneath(int parent, const fs::path& relative, int flags, const OtherName& otherName, fs::path& opened) {
    opened.clear();
    std::vector<std::string> names;
    for (const auto& part : relative) names.push_back(part.string());
    // A trailing separator gives an empty last part: the name before it is meant.
    if (!names.empty() && names.back().empty()) names.pop_back();
    const auto leaves = [](const std::string& n) { return n.empty() || n == "." || n == ".."; };
    // Absolute paths need their own test: "/a" splits into "/" and "a", and `leaves` catches
    // neither.
    if (relative.is_absolute() || names.empty() || std::any_of(names.begin(), names.end(), leaves)) {
        errno = EXDEV;
        return UniqueFd();
    }
    UniqueFd directory;
    // Opens names[i] inside the last directory opened (a directory itself
    // unless it is the last name), or the name `otherName` gives for it.
    const auto openName = [&](std::size_t i) {
        // The first name is opened in `parent`, which is borrowed and never closed here.
        const int inside = directory ? directory.get() : parent;
        const bool last = i + 1 == names.size();
        const auto attempt = [&] {
            return last ? UniqueFd(::openat(inside, names[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC))
                        : openSubdirectory(inside, names[i]);
        };
        UniqueFd next = attempt();
        // Only a missing name is looked up again; a link or a refused access goes back with its
        // own errno.
        if (!next && errno == ENOENT && otherName) {
            const auto other = otherName(inside, names[i]);
            // A replacement must be one plain name. With a slash in it, openat() would walk
            // several names, and O_NOFOLLOW guards only the last of them.
            if (!other || leaves(*other) || other->find('/') != std::string::npos) {
                errno = ENOENT;
                return next;
            }
            // Stored in the list because both the second attempt and `opened` read the name from
            // there.
            names[i] = *other;
            next = attempt();
        }
        if (next) opened /= names[i];
        return next;
    };
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // The assignment closes the previous directory only after the next one was opened inside
        // it. For "a/b/c": a is opened in `parent`, b in a, then c in b with the caller's flags.
        // If b fails, `opened` is left as "a".
        directory = openName(i);
        if (!directory) return directory;
    }
    return openName(names.size() - 1);
}

UniqueFd createExclusive(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

UniqueFd createUnnamed(const fs::path& directory) {
    UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors are taken to mean that O_TMPFILE isn't available here; others, such as a
    // full disk, are final.
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
    // mkostemp() writes the chosen letters over the X's, so it needs a string of its own to
    // change.
    std::string name = (directory / ".unnamed-XXXXXX").string();
    file = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    // The file lives on without a name for as long as the descriptor is open.
    if (file) ::unlink(name.c_str());
    return file;
}

PendingFile::PendingFile(int directory, std::string stagingName)
    : directory(directory), stagingName(std::move(stagingName)) {
    // O_EXCL must stay out: together with O_TMPFILE it would forbid linking the file to a name
    // later.
    file = UniqueFd(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
    // The parameter `stagingName` was moved from above, so the member has to be read.
    file = UniqueFd(
        ::openat(directory, this->stagingName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Stays false when the name was already taken, so the destructor doesn't remove a file this
    // object didn't make.
    staged = static_cast<bool>(file);
}

PendingFile::~PendingFile() {
    if (staged) ::unlinkat(directory, stagingName.c_str(), 0);
}

std::filesystem::path PendingFile::path() const {
    return descriptorPath(file.get());
}

bool PendingFile::place(const std::string& name) {
    // The path is a link in /proc; AT_SYMLINK_FOLLOW makes linkat() name the file behind it
    // instead of that link.
    if (!staged) // the link refuses a name in use, as the rename does
        return ::linkat(AT_FDCWD, path().c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // After a failure `staged` stays true: another name can be tried, and the destructor still
    // cleans up.
    if (!renameWithoutReplacing(directory, stagingName, name)) return false;
    staged = false;
    return true;
}

bool PendingFile::replace(const std::string& name) {
    if (!staged) {
        // linkat() can't replace a file but renameat() can, so the file first gets the staging
        // name.
        if (::linkat(AT_FDCWD, path().c_str(), directory, stagingName.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        // Set before the rename, so that the destructor removes the staging name if the rename
        // fails.
        staged = true;
    }
    if (::renameat(directory, stagingName.c_str(), directory, name.c_str()) != 0) return false;
    staged = false;
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take only part: of 10 bytes it takes 4, and the next round offers the other
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeAndSync(int fd, std::string_view bytes) {
    return writeAll(fd, bytes) && ::fsync(fd) == 0;
}

bool copyAndSync(int from, int to, std::uint64_t bytes) {
    constexpr std::size_t chunk = 1 << 20;
    off_t offset = 0;
    bool inKernel = true;
    std::string buffer;
    while (static_cast<std::uint64_t>(offset) < bytes) {
        // For 2,621,440 bytes the rounds ask for 1,048,576, 1,048,576 and 524,288.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, bytes - static_cast<std::uint64_t>(offset)));
        if (inKernel) {
            // The kernel reads at `offset` and advances it; the null makes it write at the
            // position of `to` and move that on.
            const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, wanted, 0);
            if (copied > 0) continue;
            if (copied == 0) {
                errno = EIO;
                return false;
            }
            if (errno == EINTR) continue;
            // Across file systems or kinds of files the kernel may not copy:
            // through a buffer of one chunk instead.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
            // `offset` is kept, so the buffered copy goes on at the first byte not yet copied.
            inKernel = false;
            buffer.resize(chunk);
        }
        const ssize_t read = ::pread(from, buffer.data(), wanted, offset);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) {
            // An early end of the source sets no errno, so it gets one here; a failed read keeps
            // its own.
            if (read == 0) errno = EIO;
            return false;
        }
        if (!writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(read)))) return false;
        offset += read;
    }
    return ::fsync(to) == 0;
}

bool renameWithoutReplacing(int directory, const std::string& from, const std::string& to) {
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link is never made over an
    // existing name either; the temporary name goes afterwards.
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return false;
    ::unlinkat(directory, from.c_str(), 0);
    return true;
}

bool readWhole(int fd, std::string& out, std::size_t limit) {
    out.clear();
    struct stat status {};
    // The size is only a hint for the reservation; the end of the file is found by reading, since
    // some files report a size of 0.
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        out.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), limit) + 1);
    constexpr std::size_t chunk = 65536;
    for (;;) {
        const std::size_t had = out.size();
        out.resize(had + chunk);
        // The bytes held so far are also the next file offset. A file of 100,000 bytes comes as
        // 65,536, then 34,464, then 0, which ends the loop.
        const ssize_t read = ::pread(fd, out.data() + had, chunk, static_cast<off_t>(had));
        if (read < 0) {
            out.resize(had);
            if (errno == EINTR) continue;
            return false;
        }
        out.resize(had + static_cast<std::size_t>(read));
        // Checked before the end test, so a file of exactly `limit` bytes passes. On failure `out`
        // still holds what was read.
        if (out.size() > limit) {
            errno = EFBIG;
            return false;
        }
        if (read == 0) return true;
    }
}

std::optional<fs::path> realPathOf(int fd) {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    // Pipes and sockets give texts such as "pipe:[123]", which are no paths and count as relative.
    if (ec || path.empty() || path.is_relative()) return std::nullopt;
    return path;
}

fs::path descriptorPath(int fd) {
    // Uses the process number because "self" would mean the other process when a started program
    // opens the path.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

std::string errorText(int code) {
    char buffer[256];
    // That form may leave `buffer` untouched and return a fixed text, so only the returned pointer
    // counts.
    return ::strerror_r(code, buffer, sizeof buffer); // the GNU form returns the text
}

} // namespace platform
