#pragma once
// A system logger that reads only when the test asks: a datagram socket
// whose queue is full after a few lines while nobody reads it, as the
// logger of a loaded machine that falls behind, or a stalled one.
//
// atDevLog() puts one where the program's system log writes, /dev/log, for
// the forked part of a test with a mount namespace of its own
// (canMountPrivately): the process's /dev becomes a tmpfs holding what /dev
// held (each entry bound in from the original, kept in a folder) and the
// stand-in's socket.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class StandInSystemLogger {
public:
    /// A logger listening at `socket`. Throws std::runtime_error when it can't bind.
    explicit StandInSystemLogger(const std::filesystem::path& socket);
    /// A logger at /dev/log of a /dev of the process's own; `folder` (made)
    /// keeps the original /dev bound. The calling process must have a mount
    /// namespace of its own whose mounts are private. Throws
    /// std::runtime_error when a step fails.
    static std::unique_ptr<StandInSystemLogger> atDevLog(const std::filesystem::path& folder);
    ~StandInSystemLogger();
    StandInSystemLogger(const StandInSystemLogger&) = delete;
    StandInSystemLogger& operator=(const StandInSystemLogger&) = delete;

    /// Reads every line its queue holds now, oldest first.
    std::vector<std::string> take();

private:
    int descriptor = -1;
};

} // namespace testsupport
