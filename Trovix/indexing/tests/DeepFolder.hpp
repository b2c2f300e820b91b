#pragma once
// A chain of folders below a test folder whose full path is longer than the
// system allows (PATH_MAX): nothing below it can be opened by its path, not
// even by root, so it stands for a sub-tree a walk can't read. Built and
// removed through directory descriptors, which have no such limit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace trovix::indexing {

class DeepFolder {
public:
    /// Creates the chain below `parent`; path() is the first folder whose path
    /// is too long.
    explicit DeepFolder(const std::filesystem::path& parent) : top(parent) {
        const std::string name(200, 'd');
        int fd = ::open(parent.c_str(), O_DIRECTORY | O_RDONLY);
        std::string path = parent.string();
        while (fd >= 0 && path.size() < PATH_MAX) {
            ::mkdirat(fd, name.c_str(), 0755);
            const int next = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
            ::close(fd);
            fd = next;
            path += "/" + name;
            ++depth;
        }
        if (fd >= 0) ::close(fd);
        tooLong = path;
    }
    ~DeepFolder() { removeBelow(::open(top.c_str(), O_DIRECTORY | O_RDONLY), depth); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    const std::string& path() const { return tooLong; }

private:
    static void removeBelow(int fd, int levels) {
        if (fd < 0) return;
        const std::string name(200, 'd');
        if (levels > 0) removeBelow(::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY), levels - 1);
        if (levels > 0) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        ::close(fd);
    }

    std::filesystem::path top;
    std::string tooLong;
    int depth = 0;
};

} // namespace trovix::indexing
