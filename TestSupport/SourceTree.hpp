#pragma once
// Where the tests find files of the source tree (scripts, resources, peers).

#include <filesystem>

namespace testsupport {

/// The root of the source tree this build was configured from.
std::filesystem::path sourceTree();

} // namespace testsupport
