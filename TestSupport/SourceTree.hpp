#pragma once
// Where the tests find files of the source tree (scripts, resources, peers)
// and the programs of this build.

#include <filesystem>

namespace testsupport {

/// The root of the source tree this build was configured from.
std::filesystem::path sourceTree();

/// The trovix program of this build.
std::filesystem::path trovixProgram();

/// The trovix-mcp bridge program of this build.
std::filesystem::path trovixMcpProgram();

} // namespace testsupport
