// logMessage and the rotating log file (format in Log.hpp).
#include "UlaTools/Log.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Shutdown.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ula {
namespace {

constexpr const char* logFileName = "app_debug.log";
constexpr const char* previousLogFileName = "app_debug_prev.log";

/// "2024-05-01 10:20:30 +0000": an instant in UTC as the launch and truncation lines show it.
std::string utcDescription(platform::WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

/// "2024-05-01 12:20:30.123" in the local time zone.
std::string localTimestamp(platform::WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&t, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    if (millis < 0) millis += 1000;
    char withMillis[80];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03d", buffer, static_cast<int>(millis));
    return withMillis;
}

/// Moves `current` over the previous generation beside it, in one step: the
/// previous file is replaced only by a file that exists.
void replacePrevious(const fs::path& current) {
    std::error_code failed;
    const fs::path previous = current.parent_path() / previousLogFileName;
    fs::rename(current, previous, failed);
    if (!failed) ::chmod(previous.c_str(), 0600);
}

/// The log file opened for appending with mode 0600, or -1.
int openForAppending(const fs::path& file) {
    const int handle = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (handle >= 0) ::fchmod(handle, 0600);
    return handle;
}

} // namespace

FileLogger::FileLogger(const fs::path& folder) : fileUrl(folder / logFileName) {
    platform::paths::ensureDirectory(folder, 0700);

    // A file above the threshold becomes the one backup generation. Failures
    // leave whatever file is there.
    struct stat info {};
    if (::stat(fileUrl.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotationThreshold)
        replacePrevious(fileUrl);

    // O_APPEND: every write lands at the end, also after truncate() or when
    // another process appended in between. The mode is set again because a
    // file that already exists keeps whatever mode it had.
    fileHandle = openForAppending(fileUrl);
    if (fileHandle >= 0) {
        struct stat opened {};
        if (::fstat(fileHandle, &opened) == 0) fileBytes = static_cast<std::uintmax_t>(opened.st_size);
        append("=== App launch " + utcDescription(platform::Clock::system().wallNow()) + " ===\n");
    }
}

FileLogger::~FileLogger() {
    queue.drain();
    if (fileHandle >= 0) ::close(fileHandle);
}

FileLogger& FileLogger::shared() {
    static FileLogger* logger = [] {
        auto* l = new FileLogger(platform::paths::documentsDir()); // never destroyed: lines come until the end
        platform::registerProcessWorker([l] { l->stop(); });
        return l;
    }();
    return *logger;
}

void FileLogger::stop() { queue.stop(); }

void FileLogger::log(std::string message) {
    queue.post([this, message = std::move(message)] {
        if (fileHandle < 0) return;
        append("[" + localTimestamp(platform::Clock::system().wallNow()) + "] " + message + "\n");
        if (fileBytes > rotationThreshold) rotate();
    });
}

void FileLogger::rotate() {
    replacePrevious(fileUrl);
    const int fresh = openForAppending(fileUrl);
    if (fresh < 0) { // keeps writing the renamed file, so lines still reach a log
        fileBytes = 0;
        return;
    }
    ::close(fileHandle);
    fileHandle = fresh;
    fileBytes = 0;
    append("=== Continued " + utcDescription(platform::Clock::system().wallNow()) + " ===\n");
}

void FileLogger::truncate() {
    queue.sync([this] {
        if (fileHandle < 0) return;
        (void)::lseek(fileHandle, 0, SEEK_SET);
        if (::ftruncate(fileHandle, 0) != 0) return; // the lines stay, and so does their count
        fileBytes = 0;
        append("=== Truncated " + utcDescription(platform::Clock::system().wallNow()) + " ===\n");
    });
}

void FileLogger::waitForPendingLines() {
    queue.drain();
}

void FileLogger::append(std::string_view line) {
    // A failed write (disk full, file gone) drops the rest of this line; later
    // lines are tried again and the system log keeps getting every message.
    while (!line.empty()) {
        const ssize_t n = ::write(fileHandle, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        fileBytes += static_cast<std::uintmax_t>(n);
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string withEscapedControls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) { // U+0080 … U+009F
            out += "\\u00";
            out += hex[next(1) >> 4];
            out += hex[next(1) & 0xf];
            i += 1;
        } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) { // U+2028, U+2029
            out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string logExcerpt(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t cut = maxBytes;
    // Back to the first byte of a UTF-8 sequence (at most three continuation bytes).
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

platform::SystemLog& systemLog() {
    static auto* log = new platform::SystemLog(applicationIdentifier); // lines come until the end
    return *log;
}

void logMessage(std::string_view message) {
    std::string line = withEscapedControls(logExcerpt(message, maxMessageBytes));
    systemLog().write(platform::SystemLog::Severity::notice, line);
    FileLogger::shared().log(std::move(line));
}

} // namespace ula
