/*
 * Starts a program with posix_spawn on three pipes and follows it with three threads: two drain
 * its output and error pipes, one waits for its exit. They put what they learn into the Impl under
 * one mutex and announce it on one condition variable, on which the reading and waiting methods
 * block with a deadline. The input pipe is written directly from the calling thread. The exit is
 * noted without reaping, so signals can be sent by process id until the destructor has stopped the
 * child, joined the watcher and reaped.
 */
#include "TestSupport/ChildProcess.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

struct ChildProcess::Impl {
    // Set by posix_spawn before the threads start, so they read it without the lock.
    pid_t pid = -1;
    // Our end of the child's standard input, -1 once closed. The mutex doesn't cover it, so
    // write() and closeInput() must not run at the same time.
    int input = -1;
    std::thread outputReader, errorReader, exitWatcher;

    mutable std::mutex mutex;
    // Shared by all waiters, hence notify_all: each waiter checks its own condition again.
    mutable std::condition_variable changed;
    std::deque<std::string> lines; // guarded by mutex
    std::string partial;           // guarded by mutex
    bool outputEnded = false;      // guarded by mutex
    std::string errors;            // guarded by mutex
    bool errorsEnded = false;      // guarded by mutex
    // Empty while the child runs, -1 when a signal ended it.
    std::optional<int> status;     // guarded by mutex

    // Reads outside the lock, so callers aren't held up while the child is silent. Reads needn't
    // end at line ends: "ab\ncd" and then "e\n" become the lines "ab" and "cde", with "cd" kept in
    // `partial` in between.
    void readOutput(int fd) {
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex);
            // A read error counts as the end too. A last line without a line feed is still handed
            // over.
            if (n <= 0) {
                if (!partial.empty()) lines.push_back(std::move(partial));
                outputEnded = true;
                break;
            }
            partial.append(block, static_cast<std::size_t>(n));
            for (auto lineFeed = partial.find('\n'); lineFeed != std::string::npos; lineFeed = partial.find('\n')) {
                lines.push_back(partial.substr(0, lineFeed));
                partial.erase(0, lineFeed + 1);
            }
            changed.notify_all();
        }
        changed.notify_all();
        ::close(fd);
    }

    // Keeps the bytes in one string, so waitForError() also finds a text that arrived in two
    // reads.
    void readErrors(int fd) {
        char block[4096];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            {
                std::lock_guard lock(mutex);
                errors.append(block, static_cast<std::size_t>(n));
            }
            changed.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            errorsEnded = true;
        }
        changed.notify_all();
        ::close(fd);
    }

    // Notes the exit without reaping, so the process id stays ours (and can't be
    // reused) until the destructor reaps it.
    void watchExit() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(mutex);
            // For a child ended by a signal, si_status holds the signal number, which must not
            // pass for an exit status.
            status = info.si_code == CLD_EXITED ? info.si_status : -1;
        }
        changed.notify_all();
    }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& changes)
    : impl(std::make_unique<Impl>()) {
    if (argv.empty()) throw std::runtime_error("ChildProcess: empty argument vector");
    // Writing to a child that has already exited must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    // Without O_CLOEXEC the child would inherit our end of its own input pipe and never see that
    // input end. The copies made by dup2 below don't carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("ChildProcess: pipe failed");

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Changed variables are left out here and added below when they have a value, so no name
        // appears twice.
        if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) environment.push_back(name + "=" + *value);
    std::vector<char*> envp;
    // Pointers are taken once the vector is complete, because growing it could move the strings.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Doesn't search PATH, and returns the error number instead of setting errno.
    const int rc = ::posix_spawn(&impl->pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("ChildProcess: cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    impl->input = in[1];
    impl->outputReader = std::thread([this, fd = out[0]] { impl->readOutput(fd); });
    impl->errorReader = std::thread([this, fd = err[0]] { impl->readErrors(fd); });
    impl->exitWatcher = std::thread([this] { impl->watchExit(); });
}

ChildProcess::~ChildProcess() {
    closeInput();
    {
        // Held across check and kill, so the exit can't be noted in between.
        std::lock_guard lock(impl->mutex);
        if (!impl->status) ::kill(impl->pid, SIGKILL); // our own child, not yet reaped
    }
    // Joined before the reaping, as waitid needs the child to be still there.
    impl->exitWatcher.join();
    while (::waitpid(impl->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    impl->outputReader.join();
    impl->errorReader.join();
}

void ChildProcess::write(std::string_view bytes) {
    // A pipe may take just a part of the bytes. After closeInput() this writes nothing.
    while (!bytes.empty() && impl->input >= 0) {
        const ssize_t n = ::write(impl->input, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("ChildProcess: the program no longer reads its input");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::sendSignal(int signalNumber) {
    std::lock_guard lock(impl->mutex);
    if (!impl->status) ::kill(impl->pid, signalNumber); // not reaped yet, so the pid is still ours
}

void ChildProcess::closeInput() {
    if (impl->input >= 0) ::close(impl->input);
    // Makes a second call harmless, such as the destructor's after a test's own.
    impl->input = -1;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::seconds limit) {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait_for(lock, limit, [this] { return !impl->lines.empty() || impl->outputEnded; });
    if (impl->lines.empty()) return std::nullopt;
    std::string line = std::move(impl->lines.front());
    impl->lines.pop_front();
    return line;
}

// When the limit passes first, it returns the lines that have come so far and removes them from
// the queue.
std::vector<std::string> ChildProcess::readToEnd(std::chrono::seconds limit) {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait_for(lock, limit, [this] { return impl->outputEnded; });
    std::vector<std::string> rest(impl->lines.begin(), impl->lines.end());
    impl->lines.clear();
    return rest;
}

// Searches all error output since the start and consumes none, so a text that came before the call
// counts.
bool ChildProcess::waitForError(std::string_view text, std::chrono::seconds limit) {
    std::unique_lock lock(impl->mutex);
    return impl->changed.wait_for(lock, limit, [&] { return impl->errors.find(text) != std::string::npos; });
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard lock(impl->mutex);
    return impl->errors;
}

std::optional<int> ChildProcess::wait(std::chrono::seconds limit) {
    std::unique_lock lock(impl->mutex);
    // The exit is reported once both output pipes have been read to their end
    // too, so errorOutput() afterwards holds everything the program wrote.
    impl->changed.wait_for(lock, limit,
                           [this] { return impl->status.has_value() && impl->errorsEnded && impl->outputEnded; });
    return impl->status;
}

} // namespace testsupport
