#pragma once
// A write of a whole file cut short as kill -9 cuts it: a child process
// starts platform::writeFileAtomically and is killed the moment it enters
// the write() of its temporary file, stopped there under ptrace so the kill
// lands at that step every time, not by timing.

#include <filesystem>
#include <string_view>

namespace testsupport {

/// Writes `bytes` over `path` in a child killed at the write of its
/// temporary file; the temporary file it left (its name holds the dead
/// child's process id). Throws std::runtime_error when the child could not
/// be started, traced or killed there.
std::filesystem::path leftoverOfAKilledWrite(const std::filesystem::path& path, std::string_view bytes);

} // namespace testsupport
