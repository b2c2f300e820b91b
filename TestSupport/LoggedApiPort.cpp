// LoggedApiPort — see LoggedApiPort.hpp.
#include "TestSupport/LoggedApiPort.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

LoggedApiPort::LoggedApiPort() : file(platform::paths::documentsDir() / "app_debug.log") {
    std::error_code missing;
    const auto size = std::filesystem::file_size(file, missing);
    mark = missing ? 0 : size;
}

std::uint16_t LoggedApiPort::current() const {
    const std::string log = fileBytes(file);
    // A log that grew too large is set aside when the program starts: the
    // new file holds only lines of the program started after the mark.
    const std::size_t from = log.size() < mark ? 0 : static_cast<std::size_t>(mark);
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

} // namespace testsupport
