#pragma once
// The application's one log call and its rotating log file.
//
// logMessage(text) sends a finished line to two places: the system log
// (platform::SystemLog, ident = applicationIdentifier, "notice" level; it
// never waits for the system logger, and a line the logger has no room for
// reaches only the file) and the log file written by FileLogger. There are
// no levels or categories; callers that want a tag put it into the text
// ("[Sync] ...").
//
// Messages carry names and texts from outside (a phone's file names, mail
// subjects), and the log goes out with support requests: logMessage writes
// every control character of a message escaped, so one call is one line and
// no text can start a line that reads like the program's own:
//   LF "\n", CR "\r", tab "\t", other C0 and DEL "\xNN" (two hex digits),
//   C1 controls and the line and paragraph separators "\uNNNN" (four hex digits).
// Everything else, invalid UTF-8 included, is written as it stands. A
// message longer than maxMessageBytes is cut there (logExcerpt), so no call
// writes more than four times that, and texts from outside that are part of
// a message are cut by their callers to maxExcerptBytes: a few hundred bytes
// and their length, enough to recognise them.
//
// Files, plain UTF-8 text in platform::paths::documentsDir(), mode 0600:
//   app_debug.log        the current log
//   app_debug_prev.log   the previous generation, replaced at each rotation
// Lines, each ending in one line feed:
//   "=== App launch yyyy-MM-dd HH:mm:ss +0000 ==="    first line of a run (UTC)
//   "[yyyy-MM-dd HH:mm:ss.SSS] " + message            local time, taken when written
//   "=== Truncated yyyy-MM-dd HH:mm:ss +0000 ==="     after truncate()
//   "=== Continued yyyy-MM-dd HH:mm:ss +0000 ==="     first line after a rotation during a run
// FileLogger writes a message as it gets it (logMessage has escaped it).
//
// Invariants: (1) a file above 500000 bytes is rotated when a logger is
// created, and during a run as soon as a line takes it above that size, so
// the two files together stay near twice the threshold (and one line of
// logMessage's) however much is logged. (2) The launch line is written during creation, before any message line.
// (3) Message lines appear in the order of the log() calls. (4) Nothing here
// ever fails towards the caller, nor waits for a file or the system logger: a
// file that can't be opened or written loses its lines silently while the
// system log still gets every message it has room for.

#include "Platform/Executor.hpp"
#include "Platform/SystemLog.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ula {

/// The application's reverse-DNS identifier: the system-log ident.
inline constexpr const char* applicationIdentifier = "software.velmar.trovix";

/// The most bytes of a message logMessage writes before it escapes them.
inline constexpr std::size_t maxMessageBytes = 16 * 1024;
/// How much of a text from outside (a name a server or a phone sent) a log
/// line carries.
inline constexpr std::size_t maxExcerptBytes = 200;

/// Logs `message`, cut to maxMessageBytes and its control characters escaped
/// (above), to the system log and to FileLogger::shared(). Any thread;
/// returns once the file line is queued. Never fails.
void logMessage(std::string_view message);

/// `text` when it has at most `maxBytes` bytes; else its first bytes up to a
/// character boundary within them, then "… (N bytes)" with its whole length.
std::string logExcerpt(std::string_view text, std::size_t maxBytes = maxExcerptBytes);

/// The process's system log, under applicationIdentifier. Any thread.
platform::SystemLog& systemLog();

/// `text` with its control characters escaped as above; everything else is
/// kept byte for byte. Text already escaped comes back unchanged.
std::string withEscapedControls(std::string_view text);

class FileLogger {
public:
    /// Files larger than this are rotated: when a logger is created, and when a line makes the file larger.
    static constexpr std::uintmax_t rotationThreshold = 500000;

    /// The process-wide logger on platform::paths::documentsDir(), created
    /// (rotation and launch line included) by the first call. Any thread.
    static FileLogger& shared();

    /// A logger writing app_debug.log in `folder`, which is created (0700) when
    /// missing. Rotates a file above rotationThreshold and writes the launch line.
    explicit FileLogger(const std::filesystem::path& folder);
    /// Writes every queued line, then closes the file.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    /// Queues one message line; returns at once. Any thread.
    void log(std::string message);
    /// Empties the file and writes the truncation line; waits for the queue.
    /// Must not be called from a line being written (it would deadlock).
    void truncate();
    /// Waits until every line queued before the call is written.
    void waitForPendingLines();
    /// Writes every queued line and ends the writing thread; later lines are
    /// dropped. Safe to call again.
    void stop();

    const std::filesystem::path& logFileURL() const { return fileUrl; }

private:
    void append(std::string_view line);
    /// Makes the current file the previous one and starts a new current one.
    void rotate();

    const std::filesystem::path fileUrl;
    int fileHandle = -1; // -1 when the file couldn't be opened; used only on `queue` after creation
    std::uintmax_t fileBytes = 0; // size of the current file as far as this logger knows; used only on `queue`
    platform::SerialQueue queue{"filelogger"}; // writes every line but the launch line, one at a time
};

} // namespace ula
