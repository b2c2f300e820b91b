#pragma once
// A file opened for reading that libraries taking file names read through
// its descriptor's name, so they see exactly the file that was checked, and
// nothing in its real name (spaces, brackets, colons) means anything to them.

#include "Trovix/metadata/ImageMetadata.hpp"

#include <filesystem>
#include <string>

#include <sys/stat.h>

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
    /// The opened file's stamp; all zero when nothing is open.
    ImageFileStamp stamp() const;

private:
    int fd;
};

/// The stamp of a file with the status `status`.
ImageFileStamp stampOf(const struct stat& status);

} // namespace trovix::metadata::internal
