// KilledWrite — see KilledWrite.hpp.
#include "TestSupport/KilledWrite.hpp"

#include "Platform/AtomicFile.hpp"

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The parent steps the child from system call to system call and kills it on entry to its first
// write, before the kernel has carried that call out.
std::filesystem::path leftoverOfAKilledWrite(const std::filesystem::path& path, std::string_view bytes) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("no child process");
    if (child == 0) {
        // Stopped until the parent traces every system call from here on.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        ::raise(SIGSTOP);
        try {
            platform::writeFileAtomically(path, bytes);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    // Kills and reaps the child before the caller throws, so no failure leaves a stopped process
    // behind.
    const auto fail = [child](const std::string& why) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return std::runtime_error("killed write of a child: " + why);
    };
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) throw fail("it did not stop");
    // TRACESYSGOOD sets bit 0x80 in the signal of system call stops, which the loop tests for;
    // EXITKILL ends the child if this process dies first.
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0)
        throw fail("it can't be traced");
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) throw fail("it can't be resumed");
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) throw fail("it ended before its write");
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue; // a stop of another kind: go on
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof call), &call) <= 0)
            throw fail("no system call info");
        // Each call stops twice, on entry and on exit; the entry is the one that counts.
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_write) break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // For "a.txt" and child 4711 the prefix is "a.txt.tmp-4711-". The process id rules out
    // leftovers of other children, and the closing dash keeps 47 from matching 4711.
    const std::string prefix = path.filename().string() + ".tmp-" + std::to_string(child) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    throw std::runtime_error("killed write of a child: no temporary file beside " + path.string());
}

} // namespace testsupport
