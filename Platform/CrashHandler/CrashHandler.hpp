#pragma once
// The process's crash handler: what a fatal signal leaves behind for the next
// start to report.
//
// install(folder), called once at the very start of the program, writes the
// run's module map ("crash-<time>-<pid>.modules": every loaded object with its
// load base, size, GNU build-id and path) and opens the run's dump file
// ("crash-<time>-<pid>.dump", empty) in advance. It then catches SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS on an alternate signal
// stack of the calling thread, so that a stack overflow of that thread is
// caught too.
//
// On a fatal signal the handler writes the dump (CrashDump.hpp gives its
// form): signal number, si_code, fault address, thread id, time and the
// return addresses of the crashing thread. It uses only async-signal-safe
// calls (write on the pre-opened descriptor, sigaction, raise) and no memory
// of the heap; backtrace() was called once at install so that it loads
// nothing later. Then it restores the default action and re-raises, so the
// process ends by the signal as the system expects. A second fault while the
// dump is written ends the process with the default action (the fatal signals
// are blocked in the handler); a second thread that crashes meanwhile waits
// for the first to end the process.
//
// finishCleanly() belongs to an orderly end: it removes the run's empty dump
// and its module map. Runs that ended without it (killed, power loss) leave an
// empty dump, which the next start drops (CrashDump.hpp, collectCrashRuns).
//
// Threads: install and finishCleanly on the main thread; the handler on any.

#include <filesystem>

namespace platform::crash {

/// Installs the handler for the calling thread's process; false (and no
/// handler) when the folder or the run's files can't be made. Once per process.
bool install(const std::filesystem::path& folder);

/// Writes the run's module map again, so that objects loaded since install
/// (plugins) are named in a dump too. Does nothing without install.
void refreshModuleMap();

/// Removes this run's dump file and module map; the handler stays and still
/// re-raises, but writes nothing. Does nothing without install.
void finishCleanly();

} // namespace platform::crash
