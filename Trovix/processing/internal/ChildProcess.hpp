#pragma once
// Child processes of document processing (Ghostscript, the PDF worker),
// private to processing.
//
// A child is started from an argument vector, never through a shell, the
// way posix_spawn starts one: in our memory until its exec (a fork would copy
// the page tables of this large process and cost every busy thread of it
// copy-on-write faults afterwards), with only system calls before exec, so a
// child started while other threads hold locks can't deadlock. The child inherits nothing but its
// three standard streams: every other descriptor of ours (SQLite files,
// sockets, inotify, other children's pipes) is closed before exec, whether
// or not it was opened close-on-exec. Standard error is /dev/null; standard
// input and output are /dev/null, or both one end of a socket pair whose
// other end the parent holds (writes to it with MSG_NOSIGNAL never raise
// SIGPIPE in the parent when the child has gone).
//
// A child that is still running when its ChildProcess is destroyed is killed
// and reaped, so no child outlives its owner and none is left a zombie.
// One thread uses a ChildProcess at a time.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace trovix::processing::internal {

struct ChildOptions {
    /// argv[0] is the program: a path with a '/', or a name looked up in PATH.
    std::vector<std::string> argv;
    /// "NAME=value" entries that replace or add to the inherited variables.
    std::vector<std::string> environment;
    /// RLIMIT_AS and RLIMIT_FSIZE of the child; 0 leaves the limit as it is.
    unsigned long long maxMemoryBytes = 0;
    unsigned long long maxFileBytes = 0;
    /// Standard input and output are a socket connected to the parent (channelFd()).
    bool connected = false;
};

class ChildProcess {
public:
    /// Starts the child; nullopt when the program is missing or can't be run.
    static std::optional<ChildProcess> start(const ChildOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Kills the child if it still runs, and reaps it.
    ~ChildProcess();

    /// The parent's end of the child's standard input and output (-1 unless connected).
    int channelFd() const { return channel; }
    pid_t pid() const { return child; }

    /// Waits for the child to exit; SIGKILL at `deadline`. The exit status
    /// when it exited normally, nullopt when it was killed or died of a signal.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline);
    /// SIGKILL and reap; nothing when it already ended.
    void kill();

private:
    ChildProcess(pid_t pid, int pidFd, int channelFd) : child(pid), pidFd(pidFd), channel(channelFd) {}
    std::optional<int> reap(bool block);

    pid_t child = -1;
    int pidFd = -1;  // pidfd of the child: readable when it has exited
    int channel = -1; // our end of its standard input and output
    bool reaped = false;
    std::optional<int> status;
};

/// The absolute path of `program` (as execvp would find it), or nullopt.
std::optional<std::string> findProgram(const std::string& program);

} // namespace trovix::processing::internal
