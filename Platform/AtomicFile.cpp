// AtomicFile.cpp — temp file + fsync + rename + fsync(dir).
#include "Platform/AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errnoText(const char* what, const std::filesystem::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         ExistingFileMode existingMode) {
    struct stat existing {};
    if (existingMode == ExistingFileMode::keep && ::stat(path.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;

    std::random_device rd;
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());

    Fd out;
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd < 0) throw FileError(errnoText("cannot create", tmp));
    ::fchmod(out.fd, mode);  // umask must not loosen or tighten the requested mode

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(out.fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto msg = errnoText("cannot write", tmp);
            ::unlink(tmp.c_str());
            throw FileError(msg);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(out.fd) != 0) {
        auto msg = errnoText("cannot sync", tmp);
        ::unlink(tmp.c_str());
        throw FileError(msg);
    }
    ::close(out.fd);
    out.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto msg = errnoText("cannot replace", path);
        ::unlink(tmp.c_str());
        throw FileError(msg);
    }
    auto dir = path.parent_path();
    Fd d;
    d.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
}

bool readWholeFile(const std::filesystem::path& path, std::string& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;  // a read error of the stream buffer
    }
    return !in.bad();
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path) {
    Fd in;
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError(errnoText("cannot read", path));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(errnoText("cannot read", path));  // EISDIR for a folder, EIO
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void setAsideCorruptFile(const std::filesystem::path& path) {
    auto corrupt = path;
    corrupt += ".corrupt";
    if (::rename(path.c_str(), corrupt.c_str()) != 0) throw FileError(errnoText("cannot set aside", path));
}

} // namespace platform
