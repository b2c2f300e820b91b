#include "TestSupport/Unprivileged.hpp"

#include "TestSupport/ForkedChild.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Empties the effective, permitted and inheritable sets; nothing in the child
// can raise them again. Root first gives up its special rights at exec, so
// that a program the body starts stays without capabilities too (a process
// that isn't root has none of those to give up).
bool dropAllCapabilities() {
    if (::geteuid() == 0 &&
        ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                       SECBIT_NO_SETUID_FIXUP_LOCKED) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

void runUnprivileged(const std::function<void()>& body) {
    runInForkedChild(
        [&] {
            if (!dropAllCapabilities())
                ADD_FAILURE() << "cannot give up capabilities: " << std::strerror(errno);
            else
                body();
        },
        "the unprivileged part of the test");
}

} // namespace testsupport
