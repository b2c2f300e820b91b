// Child processes without a shell and without our descriptors — see ChildProcess.hpp.
#include "Trovix/processing/internal/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace trovix::processing::internal {
namespace {

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for
// their shadow memory, so a sanitizer build of a child can't start under an
// address-space limit; those builds run their children without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceLimits = false;
#else
constexpr bool addressSpaceLimits = true;
#endif

// The child reports a failed exec through this descriptor (close-on-exec, so
// a successful exec closes it and the parent reads end of file).
constexpr int execStatusFd = 3;

// A descriptor of at least 3 (so the child's dup2 calls onto 0, 1, 2 and
// execStatusFd never clobber it before it is used), close-on-exec; -1 on error.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > execStatusFd) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, execStatusFd + 1);
    ::close(fd);
    return moved;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything above execStatusFd, in the child before exec.
void closeInheritedDescriptors() {
    if (::close_range(execStatusFd + 1, ~0U, 0) == 0) return;
    rlimit files{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(files.rlim_cur)
                            : 65536;
    for (int fd = execStatusFd + 1; fd < highest; ++fd) ::close(fd);
}

// What the child does between its start and exec, all prepared by the parent.
struct ChildSetup {
    int streams = -1; // standard input and output
    int devNull = -1; // standard error
    int status = -1;  // the exec status pipe's writing end
    const char* program = nullptr;
    char** args = nullptr;
    char** envp = nullptr;
    rlimit memory{};
    rlimit fileSize{};
    bool limitMemory = false;
    bool limitFiles = false;
    sigset_t parentMask{};
};

// The child's side. It runs on a stack of its own in the parent's memory
// while the parent's thread waits, so it makes system calls only and changes
// no memory of the parent (errno aside, which is the waiting thread's).
int childMain(void* argument) {
    const auto& setup = *static_cast<const ChildSetup*>(argument);
    // A handler of the parent must not run here, in the parent's memory:
    // every caught signal goes back to its default before signals are let
    // through again (exec would reset them only after that).
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN ||
            action.sa_handler == SIG_DFL)
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &setup.parentMask, nullptr);
    ::dup2(setup.streams, 0);
    ::dup2(setup.streams, 1);
    ::dup2(setup.devNull, 2);
    ::dup2(setup.status, execStatusFd);
    ::fcntl(execStatusFd, F_SETFD, FD_CLOEXEC);
    closeInheritedDescriptors();
    if (setup.limitMemory) ::setrlimit(RLIMIT_AS, &setup.memory);
    if (setup.limitFiles) ::setrlimit(RLIMIT_FSIZE, &setup.fileSize);
    ::execve(setup.program, setup.args, setup.envp);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(execStatusFd, &error, sizeof error);
    ::_exit(127);
}

// Starts the child the way posix_spawn does: in the parent's memory (no copy
// of its page tables, and none of the copy-on-write faults a fork of a large,
// busy process costs all its threads afterwards), the calling thread waiting
// until the child has called exec or ended. posix_spawn itself can't set the
// child's resource limits. Signals stay blocked until the child has defaulted
// the parent's handlers. The child's pid, or -1.
pid_t startSharingMemory(ChildSetup& setup) {
    constexpr std::size_t stackBytes = 256 * 1024;
    void* stack = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &setup.parentMask);
    const pid_t pid =
        ::clone(childMain, static_cast<char*>(stack) + stackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    ::pthread_sigmask(SIG_SETMASK, &setup.parentMask, nullptr);
    ::munmap(stack, stackBytes);
    return pid;
}

} // namespace

std::optional<std::string> findProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0) return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const auto end = std::min(directories.find(':', start), directories.size());
        // An empty entry is the current folder.
        const std::string candidate =
            (end > start ? directories.substr(start, end - start) : std::string(".")) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<ChildProcess> ChildProcess::start(const ChildOptions& options) {
    if (options.argv.empty()) return std::nullopt;
    const auto program = findProgram(options.argv[0]);
    if (!program) return std::nullopt;

    // Everything the child needs is made before it is started.
    std::vector<char*> args;
    for (const auto& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const auto& override : options.environment) replaced |= override.compare(0, name.size(), name) == 0;
        if (!replaced) variables.emplace_back(variable);
    }
    variables.insert(variables.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int devNull = aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int status[2] = {-1, -1};
    int channel[2] = {-1, -1}; // ours, the child's
    bool ok = devNull >= 0 && ::pipe2(status, O_CLOEXEC) == 0;
    status[0] = aboveStandardStreams(status[0]);
    status[1] = aboveStandardStreams(status[1]);
    if (ok && options.connected) {
        ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) == 0;
        channel[0] = aboveStandardStreams(channel[0]);
        channel[1] = aboveStandardStreams(channel[1]);
    }
    ok = ok && status[0] >= 0 && status[1] >= 0 && (!options.connected || (channel[0] >= 0 && channel[1] >= 0));

    ChildSetup setup{};
    setup.streams = options.connected ? channel[1] : devNull;
    setup.devNull = devNull;
    setup.status = status[1];
    setup.program = program->c_str();
    setup.args = args.data();
    setup.envp = envp.data();
    setup.memory = {options.maxMemoryBytes, options.maxMemoryBytes};
    setup.fileSize = {options.maxFileBytes, options.maxFileBytes};
    setup.limitMemory = addressSpaceLimits && options.maxMemoryBytes > 0;
    setup.limitFiles = options.maxFileBytes > 0;
    const pid_t pid = ok ? startSharingMemory(setup) : -1;
    closeIfOpen(devNull);
    closeIfOpen(status[1]);
    closeIfOpen(channel[1]);
    if (pid < 0) {
        closeIfOpen(status[0]);
        closeIfOpen(channel[0]);
        return std::nullopt;
    }
    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(status[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    closeIfOpen(status[0]);
    ChildProcess started(pid, ::pidfd_open(pid, 0), channel[0]);
    if (n > 0) {
        // exec failed: the child has exited.
        started.reap(true);
        return std::nullopt;
    }
    return started;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : child(other.child), pidFd(other.pidFd), channel(other.channel), reaped(other.reaped), status(other.status) {
    other.child = -1;
    other.pidFd = -1;
    other.channel = -1;
    other.reaped = true;
}

ChildProcess::~ChildProcess() {
    kill();
    closeIfOpen(channel);
    closeIfOpen(pidFd);
}

std::optional<int> ChildProcess::reap(bool block) {
    if (reaped || child < 0) return status;
    int raw = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &raw, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return std::nullopt; // still running
    reaped = true;
    if (done == child && WIFEXITED(raw)) status = WEXITSTATUS(raw);
    return status;
}

void ChildProcess::kill() {
    if (reaped || child < 0) return;
    ::kill(child, SIGKILL);
    reap(true);
}

std::optional<int> ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (!reaped) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            kill();
            break;
        }
        if (pidFd >= 0) {
            pollfd exited{pidFd, POLLIN, 0};
            const int ready = ::poll(&exited, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready > 0) reap(true);
        } else {
            // Without pidfds (older kernels) the exit is polled for.
            if (!reap(false).has_value() && !reaped) std::this_thread::sleep_for(milliseconds(10));
        }
    }
    return status;
}

} // namespace trovix::processing::internal
