/*
 * Installs a seccomp filter that makes open and openat fail with EOPNOTSUPP when their flags ask
 * for an unnamed file, as on a file system without O_TMPFILE.
 */
#include "TestSupport/UnnamedFilesRefused.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <stdexcept>

namespace testsupport {

// The filter can't be removed: it binds the calling thread and the threads and processes that
// thread starts later.
void refuseUnnamedFiles() {
    // The bit that tells O_TMPFILE from O_DIRECTORY, which it includes.
    constexpr unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
    // The low 16 bits of the filter's result carry the errno the caller sees.
    constexpr unsigned refusal = SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA);
    // Jump offsets count from the next instruction, so adding or removing one means recounting
    // them. For openat, the jump of 2 lands on the load of args[2]; a set bit then skips 3 to the
    // refusal, a clear one skips 2 to the allow before it. Calls from another architecture are
    // allowed at once, as their numbers differ.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0), // to the flags of openat
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),   // to the flags of open
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 3, 2), // to the refusal, or allowed
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, refusal),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
    // first.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0)
        throw std::runtime_error("the seccomp filter was refused");
}

} // namespace testsupport
