/*
 * Spawns a program with its standard output on a pipe, reads the pipe to its end and only then
 * reaps the child. Waiting first could hang, since a child that fills the pipe blocks until
 * someone reads.
 */
#include "TestSupport/Subprocess.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

SubprocessResult runSubprocess(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("runSubprocess: empty argument vector");
    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the started program; the copy dup2 makes as descriptor 1
    // lacks the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("runSubprocess: pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; the others point into argv, which outlives
    // the call.
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("runSubprocess: cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    SubprocessResult result;
    char buffer[4096];
    for (;;) {
        // End of file comes once every copy of the write end is closed, which is why the parent
        // has closed its own.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one killed by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace testsupport
