/*
 * Runs a program to its end in a forked child and tells its exit status from the signal that ended
 * it, with core files switched off by a resource limit that lasts across fork and exec.
 */
#include "TestSupport/CrashingProcess.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

void disableCoreFiles() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

ProcessEnd runToEnd(const std::vector<std::string>& argv) {
    // Built before the fork, so the child has just system calls left to make before execv.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        const int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0) ::dup2(input, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    ProcessEnd end;
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

} // namespace testsupport
