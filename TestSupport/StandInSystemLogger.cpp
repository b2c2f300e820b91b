/*
 * Binds a Unix datagram socket that is read only in take(), so what senders write stays queued in
 * the kernel until then. atDevLog() first rebuilds /dev as a tmpfs of bind mounts and links, then
 * binds the socket there. The object owns the descriptor until its destructor closes it.
 */
#include "TestSupport/StandInSystemLogger.hpp"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

void mountOrThrow(const char* source, const fs::path& target, const char* type, unsigned long flags,
                  const char* data = nullptr) {
    if (::mount(source, target.c_str(), type, flags, data) != 0)
        throw std::runtime_error("mount " + target.string() + ": " + std::strerror(errno));
}

} // namespace

StandInSystemLogger::StandInSystemLogger(const fs::path& socket)
    : descriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // On Linux sun_path has 108 bytes, one of them for the closing zero, so a path of 107
    // characters is the longest that passes.
    if (descriptor < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("no socket at " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
}

std::unique_ptr<StandInSystemLogger> StandInSystemLogger::atDevLog(const fs::path& folder) {
    const fs::path original = folder / "dev";
    fs::create_directories(original);
    // Must come before the tmpfs, which hides the old /dev; MS_REC brings along the mounts below
    // it, such as /dev/pts.
    mountOrThrow("/dev", original, nullptr, MS_BIND | MS_REC);
    mountOrThrow("tmpfs", "/dev", "tmpfs", 0, "mode=0755");
    for (const auto& entry : fs::directory_iterator(original)) {
        if (entry.path().filename() == "log") continue; // the machine's logger, where there is one
        const fs::path place = fs::path("/dev") / entry.path().filename();
        // Tested first because is_directory() and mount both follow links.
        if (entry.is_symlink()) {
            fs::create_symlink(fs::read_symlink(entry.path()), place);
            continue;
        }
        // A bind mount needs an existing target of the matching kind: a directory for a directory,
        // a plain file for a device node.
        if (entry.is_directory())
            fs::create_directory(place);
        else
            std::ofstream{place};
        mountOrThrow(entry.path().c_str(), place, nullptr, MS_BIND | MS_REC);
    }
    return std::make_unique<StandInSystemLogger>("/dev/log");
}

StandInSystemLogger::~StandInSystemLogger() {
    ::close(descriptor);
}

std::vector<std::string> StandInSystemLogger::take() {
    std::vector<std::string> lines;
    char line[65536];
    // Each recv takes one datagram, so an empty one gives an empty line; on a drained queue
    // MSG_DONTWAIT yields -1, which ends the loop.
    for (ssize_t n; (n = ::recv(descriptor, line, sizeof line, MSG_DONTWAIT)) >= 0;)
        lines.emplace_back(line, static_cast<std::size_t>(n));
    return lines;
}

} // namespace testsupport
