#include "Platform/Trash.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/DirectoryHandles.hpp"
#include "Platform/FreeName.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "Platform/Paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Names taken in the trash are tried with a number at most this often; a trash
// holding thousands of items of one name is broken, not busy.
constexpr unsigned maxNameAttempts = 10000;

std::string reason(const fs::path& item, const char* what, int error) {
    return "cannot move " + item.string() + " to the trash: " + what + ": " + std::strerror(error);
}

// The Path= value: the absolute path with every byte of its names but the
// unreserved characters percent-encoded.
std::string encodedPath(const fs::path& path) {
    std::string out;
    for (const auto& name : path.relative_path()) out += "/" + http::encodePathSegment(name.string());
    return out.empty() ? "/" : out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Renames `from` to `to` unless something is there (errno EEXIST). Where the
// file system can neither refuse in the rename nor link a folder, it looks
// first and then renames.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (renameWithoutReplacing(AT_FDCWD, from.string(), to.string())) return true;
    if (errno != EPERM) return false;
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

fs::path moveToTrash(const fs::path& given) {
    const fs::path item = fs::absolute(given).lexically_normal();
    struct stat itemStat {};
    if (::lstat(item.c_str(), &itemStat) != 0) throw FileError(reason(item, "not found", errno));

    const fs::path trash = paths::trashDir();
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    if (!paths::ensureDirectory(files, 0700) || !paths::ensureDirectory(info, 0700))
        throw FileError(reason(item, "no trash folder", errno));
    struct stat trashStat {};
    if (::stat(files.c_str(), &trashStat) != 0) throw FileError(reason(item, "no trash folder", errno));
    if (trashStat.st_dev != itemStat.st_dev) throw FileError(reason(item, "another file system", EXDEV));

    const std::string baseName = item.filename().string();
    const std::string infoText =
        "[Trash Info]\nPath=" + encodedPath(item) + "\nDeletionDate=" + deletionDate() + "\n";
    const auto claimed = claimFreeName(
        [&](unsigned attempt) { return attempt == 0 ? baseName : baseName + "." + std::to_string(attempt + 1); },
        maxNameAttempts, [&](const std::string& name) {
            const fs::path infoFile = info / (name + ".trashinfo");
            const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) return EEXIST;
                throw FileError(reason(item, "cannot write its trash info", errno));
            }
            const bool written = writeAll(fd, infoText) && ::fsync(fd) == 0;
            ::close(fd);
            const fs::path target = files / name;
            if (written && moveWithoutReplacing(item, target)) return 0;
            const int error = written ? errno : EIO;
            ::unlink(infoFile.c_str());
            // An item without an info file occupies the name: the next one is tried.
            if (error == EEXIST) return EEXIST;
            throw FileError(reason(item, written ? "rename failed" : "cannot write its trash info", error));
        });
    if (!claimed) throw FileError(reason(item, "no free name in the trash", EEXIST));
    return files / claimed.name;
}

} // namespace platform
