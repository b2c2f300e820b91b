#pragma once
// Runs a real program for a test: argument vector (no shell), standard input
// from /dev/null, standard output captured, standard error inherited.

#include <string>
#include <vector>

namespace testsupport {

struct SubprocessResult {
    int exitCode = -1;  ///< exit status, or -1 when the program did not exit normally
    std::string output; ///< everything written to standard output
};

/// Runs argv[0] (looked up in PATH) with `argv` and waits for it.
/// Throws std::runtime_error when the program cannot be started.
SubprocessResult runSubprocess(const std::vector<std::string>& argv);

} // namespace testsupport
