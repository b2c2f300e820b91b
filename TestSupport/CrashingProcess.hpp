#pragma once
// Runs a program that is expected to crash: without core files (RLIMIT_CORE 0
// in the child), standard input from /dev/null, and waits for it to end.

#include <string>
#include <vector>

namespace testsupport {

struct ProcessEnd {
    int exitCode = -1; ///< the exit status, or -1 when a signal ended it
    int signal = 0;    ///< the signal that ended it, or 0
};

/// Runs argv[0] (a path) with `argv` and waits until it has ended.
/// Throws std::runtime_error when it can't be started.
ProcessEnd runToEnd(const std::vector<std::string>& argv);

/// Ends core files for this process and the programs it starts.
void disableCoreFiles();

} // namespace testsupport
