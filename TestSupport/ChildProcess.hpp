#pragma once
// A real program that a test talks to while it runs: its standard input is a
// pipe the test writes to, its standard output is read line by line, its
// standard error is collected. The environment is the test's own with the
// given changes. Waits end on conditions with a deadline, never on sleeps.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    /// Starts argv[0] (a path) with `argv`; a variable mapped to nullopt is
    /// removed from the environment. Throws std::runtime_error when it can't start.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& environmentChanges = {});
    /// Closes its input, kills it when it is still running, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write(std::string_view bytes);
    void closeInput();
    /// Sends `signalNumber` (SIGTERM, SIGINT, ...) while it runs; nothing once it has exited.
    void sendSignal(int signalNumber);

    /// The next line of its output without the line feed; nullopt when the
    /// output ended or nothing came within `limit`.
    std::optional<std::string> readLine(std::chrono::seconds limit = std::chrono::seconds(30));
    /// Every line not yet read, once the output has ended (within `limit`).
    std::vector<std::string> readToEnd(std::chrono::seconds limit = std::chrono::seconds(30));
    /// Waits until its standard error holds `text`; false after `limit`.
    bool waitForError(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
    std::string errorOutput() const;
    /// Its exit status once it has exited and its output and error streams
    /// have been read to their end (within `limit`); -1 when killed by a
    /// signal; nullopt when it is still running.
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace testsupport
