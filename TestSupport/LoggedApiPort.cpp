// LoggedApiPort — see LoggedApiPort.hpp.
#include "TestSupport/LoggedApiPort.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"

#include <sys/stat.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {
namespace {

// The program's log and the generation its rotation moved aside.
constexpr const char* logName = "app_debug.log";
constexpr const char* previousLogName = "app_debug_prev.log";

std::uintmax_t inodeOf(const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// The port of the last listening line of `log` at or after `from`; 0 when none.
std::uint16_t lastListeningPort(const std::string& log, std::size_t from) {
    static constexpr std::string_view listening = "] [api] Läuft auf ";
    std::uint16_t port = 0;
    for (auto at = log.find(listening, from); at != std::string::npos; at = log.find(listening, at + 1)) {
        const auto end = log.find('\n', at);
        if (end == std::string::npos) break; // a line still being written
        const auto colon = log.rfind(':', end);
        if (colon == std::string::npos || colon < at) continue;
        std::uint16_t value = 0;
        const auto [last, failed] = std::from_chars(log.data() + colon + 1, log.data() + end, value);
        if (failed == std::errc() && last == log.data() + end) port = value;
    }
    return port;
}

} // namespace

LoggedApiPort::LoggedApiPort() : folder(platform::paths::documentsDir()) {
    const auto file = folder / logName;
    markedFile = inodeOf(file);
    std::error_code missing;
    const auto size = std::filesystem::file_size(file, missing);
    mark = missing ? 0 : size;
}

std::uint16_t LoggedApiPort::current() const {
    // From the mark in the file that was the log then, from the start in a
    // file the rotation made later. The previous generation holds lines of
    // this run only once the log was rotated since the mark.
    const auto from = [&](const std::filesystem::path& file) {
        return markedFile != 0 && inodeOf(file) == markedFile ? static_cast<std::size_t>(mark) : std::size_t{0};
    };
    const auto log = folder / logName;
    if (const auto port = lastListeningPort(fileBytes(log), from(log))) return port;
    if (markedFile != 0 && inodeOf(log) == markedFile) return 0;
    const auto previous = folder / previousLogName;
    if (inodeOf(previous) == 0) return 0;
    return lastListeningPort(fileBytes(previous), from(previous));
}

} // namespace testsupport
