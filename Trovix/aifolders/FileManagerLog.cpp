/*
 * Appends time-stamped lines about file operations to one text file. Each call builds its complete
 * line, opens the file, writes and closes again, all under one lock. Keeping no descriptor between
 * entries lets a deleted log file reappear with the next entry.
 */
#include "Trovix/aifolders/FileManagerLog.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace trovix::aifolders {
namespace {

/// Writes all of `line` with one write(2) where the system allows (a short
/// write continues where it stopped). False with errno set on failure.
bool writeWhole(int file, std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(file, line.data(), line.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // If 25 of 40 bytes were written, the next round sends the remaining 15.
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

FileManagerLog& FileManagerLog::shared() {
    static FileManagerLog log;
    return log;
}

std::filesystem::path FileManagerLog::logFileUrl() {
    return ula::applicationSupportDirectory() / "FileManagerLog.txt";
}

void FileManagerLog::log(std::string_view message, const std::optional<std::filesystem::path>& first,
                         const std::optional<std::filesystem::path>& second) {
    const std::lock_guard lock(mutex);
    // The time is read under the lock, so waiting threads are stamped in the order in which they
    // write.
    std::string line = "[" + ula::dateString(platform::Scheduler::shared().clock().wallNow(), "yyyy-MM-dd HH:mm:ss") +
                       "] " + std::string(message);
    for (const auto& url : {first, second})
        if (url) line += " " + url->string();
    line += '\n';

    const int file = ::open(logFileUrl().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A failed open skips the write, so errno still holds the reason of the step that failed.
    if (file < 0 || !writeWhole(file, line))
        std::cout << "Fehler beim Schreiben in die Log-Datei: " << std::strerror(errno) << std::endl;
    if (file >= 0) ::close(file);
}

} // namespace trovix::aifolders
