/*
 * Prepares a run's files and signal handlers, writes the dump when a fatal signal arrives, and
 * removes the files after an orderly end. crashHandlerFd ties the parts together: zero or more
 * means that a run is active. The handler and finishCleanly() both take it by swapping in -1, so
 * just one of them gets the descriptor to use and close. install() sets the paths, the alternate
 * stack and the descriptor before it registers the handler, which relies on them from its first
 * instruction on.
 */
#include "Platform/CrashHandler/CrashHandler.hpp"

#include "Platform/CrashHandler/CrashDump.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform::crash {
namespace {

// Used twice in install(): these are the signals caught, and also the ones blocked while the
// handler runs.
constexpr int crashHandlerSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Everything the handler touches is made before it can run: the descriptor,
// the frame buffer and the alternate stack.
std::atomic<int> crashHandlerFd{-1};
// Set by the first thread to enter the handler and never cleared, since that thread goes on to end
// the process.
std::atomic<bool> crashHandlerBusy{false};
// The 8 extra places make up for the handler's own frames at the front, which are dropped before
// up to maxDumpFrames are written.
void* crashHandlerFrames[maxDumpFrames + 8];
// Both paths are set by install(). The signal handler doesn't use them; it needs the open
// descriptor alone.
std::filesystem::path crashHandlerDumpPath;
std::filesystem::path crashHandlerModulesPath;

// A fixed line buffer on the handler's stack; formatting without the C library.
struct CrashLine {
    // Text that doesn't fit is dropped without notice. The longest lines written here, a name with
    // a 64-bit number, stay well below 96 characters.
    char text[96];
    std::size_t length = 0;

    void add(const char* part) {
        while (*part && length < sizeof text) text[length++] = *part++;
    }
    void addDecimal(std::int64_t value) {
        char digits[24];
        std::size_t count = 0;
        const bool negative = value < 0;
        // Negating as unsigned also works for the lowest value, whose magnitude of
        // 9223372036854775808 an int64_t can't hold.
        auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        // Digits come out last first and are then copied backwards: -12 collects '2', '1' and is
        // written as "-12". The body runs at least once, so zero gives "0".
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (negative && length < sizeof text) text[length++] = '-';
        while (count && length < sizeof text) text[length++] = digits[--count];
    }
    void addHex(std::uint64_t value) {
        add("0x");
        // One place for each of the 16 hexadecimal digits of a 64-bit value.
        char digits[16];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value);
        while (count && length < sizeof text) text[length++] = digits[--count];
    }
    void writeTo(int fd) {
        // Adds the line feed to the buffer itself, so a line is meant to be written once. The
        // reader drops a line that lacks it.
        if (length < sizeof text) text[length++] = '\n';
        std::size_t done = 0;
        // write() may take just a part, so the rest is sent again from `done`. An interrupted call
        // is repeated; another error gives up on this line.
        while (done < length) {
            const auto written = ::write(fd, text + done, length - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            done += static_cast<std::size_t>(written);
        }
    }
};

// `name` brings its own trailing space, at which readCrashDump splits the line.
void writeCrashField(int fd, const char* name, std::int64_t value) {
    CrashLine line;
    line.add(name);
    line.addDecimal(value);
    line.writeTo(fd);
}

// The program counter at the fault: the dump starts there, so the handler's
// own frames and the signal trampoline stay out of it.
std::uint64_t crashHandlerFaultPc(void* context) {
    // A result of 0 means that the counter is unknown, and the dump then begins with the first
    // frame backtrace() found.
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

void crashHandlerRestoreDefault(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void crashHandlerSignal(int signalNumber, siginfo_t* info, void* context) {
    if (crashHandlerBusy.exchange(true)) {
        // Another thread is writing its dump and will end the process.
        for (;;) ::pause();
    }
    const int saved = errno;
    // Taking the descriptor out keeps finishCleanly() from closing it or removing the dump from
    // here on. After finishCleanly() this gives -1, and the handler goes straight to ending the
    // process.
    const int fd = crashHandlerFd.exchange(-1);
    if (fd >= 0) {
        CrashLine magic;
        magic.add("trovix-crash-dump 1");
        magic.writeTo(fd);
        writeCrashField(fd, "signal ", signalNumber);
        if (info) {
            writeCrashField(fd, "code ", info->si_code);
            CrashLine address;
            address.add("address ");
            address.addHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
            address.writeTo(fd);
        }
        writeCrashField(fd, "thread ", static_cast<std::int64_t>(::syscall(SYS_gettid)));
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) == 0) writeCrashField(fd, "time ", now.tv_sec);

        const int count = ::backtrace(crashHandlerFrames, static_cast<int>(std::size(crashHandlerFrames)));
        const auto pc = crashHandlerFaultPc(context);
        // Stays 0 when no frame equals the counter, so that the whole trace is kept. With 20
        // frames and a match at 3, frames 3 to 19 are written.
        int first = 0;
        for (int i = 0; pc && i < count; ++i)
            if (reinterpret_cast<std::uintptr_t>(crashHandlerFrames[i]) == pc) {
                first = i;
                break;
            }
        for (int i = first; i < count && static_cast<std::size_t>(i - first) < maxDumpFrames; ++i) {
            CrashLine frame;
            frame.add("frame ");
            frame.addHex(reinterpret_cast<std::uintptr_t>(crashHandlerFrames[i]));
            frame.writeTo(fd);
        }
        // Written after all the frames, because readCrashDump stops at this line and takes it as
        // the sign of a complete dump.
        CrashLine end;
        end.add("end");
        end.writeTo(fd);
        ::fsync(fd);
        ::close(fd);
    }
    errno = saved;
    // Must come before raise(): otherwise the pending signal would enter this handler again, find
    // crashHandlerBusy set and wait in pause() for good.
    crashHandlerRestoreDefault(signalNumber);
    // Pending until the handler returns (the signal is blocked here), then the
    // default action ends the process; a fault repeats at once as well.
    ::raise(signalNumber);
}

bool crashHandlerInstallAltStack() {
    // Large enough for the unwinder that backtrace() runs on it.
    static constexpr std::size_t size = 256 * 1024;
    // Allocated once and never freed, since the kernel keeps using this address for as long as the
    // alternate stack is set.
    static char* memory = new char[size];
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

// Replaces the module map whole (temporary file, rename), so a crash while it
// is written still finds the previous map.
bool crashHandlerWriteModuleMap() {
    const auto map = moduleMapText(loadedModules());
    auto temporary = crashHandlerModulesPath;
    temporary += ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure: the temporary file is removed and the earlier map stays
    // as it was.
    const bool written = ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    ::close(fd);
    if (written && ::rename(temporary.c_str(), crashHandlerModulesPath.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace

bool install(const std::filesystem::path& folder) {
    // An active run is left as it is, with its files and handlers, and reported as success.
    if (crashHandlerFd.load() >= 0) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    // One stem for both files, because crashRuns derives the map's name from the dump's.
    const auto stem = crashRunStem(static_cast<std::int64_t>(::time(nullptr)), static_cast<long>(::getpid()));
    crashHandlerDumpPath = folder / (stem + ".dump");
    crashHandlerModulesPath = folder / (stem + ".modules");

    const auto map = moduleMapText(loadedModules());
    const int mapFd = ::open(crashHandlerModulesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (mapFd < 0) return false;
    const bool mapWritten = ::write(mapFd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    ::close(mapFd);
    // The dump is opened after the map is fully written. If either step fails, the map is removed,
    // so a failed install leaves neither file.
    const int fd =
        mapWritten ? ::open(crashHandlerDumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (fd < 0) {
        std::filesystem::remove(crashHandlerModulesPath, error);
        return false;
    }

    // The first call loads the unwinder; later calls in the handler load nothing.
    ::backtrace(crashHandlerFrames, 1);
    crashHandlerInstallAltStack();
    // Stored before the handlers are registered, so a signal that arrives right after sigaction()
    // already finds the descriptor.
    crashHandlerFd = fd;

    struct sigaction action {};
    action.sa_sigaction = crashHandlerSignal;
    // SA_SIGINFO selects the handler with three arguments, from which the code, address and
    // context come; SA_ONSTACK moves it to the alternate stack set above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : crashHandlerSignals) sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : crashHandlerSignals) ::sigaction(signalNumber, &action, nullptr);
    return true;
}

void refreshModuleMap() {
    // An active descriptor also means that install() has set the map's path.
    if (crashHandlerFd.load() >= 0) crashHandlerWriteModuleMap();
}

void finishCleanly() {
    // Taken before the files are removed: if a crash got the descriptor first, this returns and
    // the dump and its map stay for the next start.
    const int fd = crashHandlerFd.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    // Errors are ignored, so a file that is already gone does no harm.
    std::error_code error;
    std::filesystem::remove(crashHandlerDumpPath, error);
    std::filesystem::remove(crashHandlerModulesPath, error);
}

} // namespace platform::crash
