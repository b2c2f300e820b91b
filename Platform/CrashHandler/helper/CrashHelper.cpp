// A small program for the crash handler's tests: it installs the handler on
// the folder given and then ends the way the second argument says.
//   segv      writes through a null pointer
//   abort     calls abort()
//   overflow  recurses until its stack (limited to 256 KiB) overflows
//   late      loads libz after the install, writes the module map again and
//             writes through a null pointer
//   clean     ends in order (finishCleanly) with status 0
#include "Platform/CrashHandler/CrashHandler.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/resource.h>

namespace {

// Each level keeps a buffer alive across the call, so the compiler can neither
// turn the recursion into a loop nor drop the frames.
__attribute__((noinline)) int crashHelperRecurse(int depth) {
    volatile char buffer[512];
    buffer[0] = static_cast<char>(depth);
    if (depth > 100'000'000) return buffer[0];
    return crashHelperRecurse(depth + 1) + buffer[0];
}

int* volatile crashHelperNowhere = nullptr;

__attribute__((noinline)) void crashHelperWriteNull() {
    *crashHelperNowhere = 42;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trovix-crash-helper <folder> segv|abort|overflow|late|clean\n");
        return 2;
    }
    const char* mode = argv[2];
    if (std::strcmp(mode, "overflow") == 0) {
        // A small stack makes the overflow quick, whatever ulimit -s says.
        rlimit limit{256 * 1024, 256 * 1024};
        rlimit current{};
        if (getrlimit(RLIMIT_STACK, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
            current.rlim_max < limit.rlim_max)
            limit = current;
        setrlimit(RLIMIT_STACK, &limit);
    }
    if (!platform::crash::install(argv[1])) return 3;
    if (std::strcmp(mode, "segv") == 0)
        crashHelperWriteNull();
    else if (std::strcmp(mode, "abort") == 0)
        std::abort();
    else if (std::strcmp(mode, "overflow") == 0)
        return crashHelperRecurse(0);
    else if (std::strcmp(mode, "late") == 0) {
        if (!dlopen("libz.so.1", RTLD_NOW)) return 5;
        platform::crash::refreshModuleMap();
        crashHelperWriteNull();
    } else if (std::strcmp(mode, "clean") == 0) {
        platform::crash::finishCleanly();
        return 0;
    }
    return 4;
}
