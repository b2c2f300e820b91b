#pragma once
// The port on which a trovix program started on the test's XDG folders
// listens, as its log file says ("[api] Läuft auf 127.0.0.1:<port>").
//
// A test writes a port it found free into the program's settings, but
// another process can take that port before the program binds it; the
// program then listens on the next of its default ports and logs which.
// A test that reads the port from the log talks to its own program, never
// to whichever server took the port it chose.

#include <cstdint>
#include <filesystem>

namespace testsupport {

class LoggedApiPort {
public:
    /// Marks where the log file ends now: only lines written later count.
    /// Make it before the program starts.
    LoggedApiPort();

    /// The port of the last listening line written since the mark; 0 while
    /// there is none. Lines the program's log rotation moved into the
    /// previous generation since the mark count too.
    std::uint16_t current() const;

private:
    std::filesystem::path folder;
    std::uintmax_t markedFile = 0; // inode of the log at the mark; 0 when there was none
    std::uintmax_t mark = 0;       // its size then
};

} // namespace testsupport
