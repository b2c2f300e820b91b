/*
 * Opens a file once and answers from that descriptor alone: its kind and stamp by fstat, and a
 * /proc name for libraries that want a path, so renaming or replacing the file meanwhile changes
 * nothing.
 */
#include "Trovix/metadata/internal/OpenedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trovix::metadata::internal {

// A failed open leaves `fd` at -1, for which isRegularFile() gives false and stamp() all zeros.
OpenedFile::OpenedFile(const std::filesystem::path& url)
    : fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}

OpenedFile::~OpenedFile() {
    if (fd >= 0) ::close(fd);
}

bool OpenedFile::isRegularFile() const {
    struct stat status{};
    return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Usable only while this object lives, as the destructor closes the descriptor.
std::string OpenedFile::path() const {
    return "/proc/self/fd/" + std::to_string(fd);
}

ImageFileStamp OpenedFile::stamp() const {
    struct stat status {};
    return fd >= 0 && ::fstat(fd, &status) == 0 ? stampOf(status) : ImageFileStamp{};
}

ImageFileStamp stampOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

} // namespace trovix::metadata::internal
