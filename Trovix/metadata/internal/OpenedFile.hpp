#pragma once
// A file opened for reading that libraries taking file names read through
// its descriptor's name, so they see exactly the file that was checked, and
// nothing in its real name (spaces, brackets, colons) means anything to them.

#include <filesystem>
#include <string>

namespace trovix::metadata::internal {

class OpenedFile {
public:
    /// Opens `url` without blocking on pipes or devices; check isRegularFile().
    explicit OpenedFile(const std::filesystem::path& url);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    /// True for an open regular file (a pipe or device named like an image is no image).
    bool isRegularFile() const;
    /// "/proc/self/fd/<n>".
    std::string path() const;
    int descriptor() const { return fd; }

private:
    int fd;
};

} // namespace trovix::metadata::internal
