#pragma once
// The system log: lines sent to the system logger's socket in the form
// syslog(3) gives them, without ever waiting for the logger.
//
// syslog(3) sends each line to the logger's datagram socket and waits while
// its queue is full, under one lock for every thread of the process. A
// logger that reads slowly (under load) or not at all (stalled) kept every
// thread that logs waiting, the main thread and a quit among them: a quit
// waits for threads that log a line per document, and on a full data disk
// they log one for each failed write.
//
// Wire, one datagram a line (the syslog protocol as syslog(3) writes it):
//   "<" + priority + ">" + "Mmm dd hh:mm:ss" (local time, English month) +
//   " " + ident + "[" + process id + "]: " + text
// priority = facility user (8) + severity (notice 5, debug 7).
//
// (1) write() never waits: a line is one send that does not block, or
//     none. A line the logger's queue has no room for is not sent (the
//     log file has every line).
// (2) Lines not sent for want of room are counted; the first line the
//     logger takes after them is preceded by one line that says how many
//     ("N lines did not reach the system log: it did not take them").
// (3) Without a logger (no datagram socket at the path) nothing is sent and
//     nothing counted; each write looks for the socket again, so a logger
//     that starts later (or again) gets the lines from then on.
//
// Any thread. `mutex` guards the socket and the count; it is held for one
// send at most, which does not wait.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class SystemLog {
public:
    enum class Severity { notice, debug };

    /// The socket the system logger reads.
    static constexpr const char* loggerSocket = "/dev/log";

    /// Lines of `ident` to the logger listening at `socket`.
    explicit SystemLog(std::string ident, std::filesystem::path socket = loggerSocket);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    /// Sends `text` as one line (rule 1). Never fails, never waits.
    void write(Severity severity, std::string_view text);

    /// Lines not sent so far because the logger had no room for them (rule 2).
    std::uint64_t linesNotTaken() const;

private:
    enum class Sent { taken, notTaken, noLogger };
    /// One send of `datagram` that does not wait. Requires mutex.
    Sent sendLocked(const std::string& datagram);
    /// Connects to the socket when not connected; false without a logger. Requires mutex.
    bool connectLocked();

    const std::string ident;
    const std::filesystem::path socketPath;
    mutable std::mutex mutex;
    int descriptor = -1;        // guarded by mutex; -1 while not connected
    std::uint64_t notTaken = 0; // guarded by mutex; all lines not taken
    std::uint64_t untold = 0;   // guarded by mutex; not taken since the last line that said so
};

} // namespace platform
