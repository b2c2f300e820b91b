#pragma once
// The whole content of a file as a test reads it back, and the damaged
// copies a store kept of it.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// The file's bytes; empty when it is missing or can't be read.
std::string fileBytes(const std::filesystem::path& file);

/// The copies of `file` set aside as damaged ("<file>.corrupt-<time>…"), by
/// name: oldest first (up to nine copies within one second).
std::vector<std::filesystem::path> damagedCopies(const std::filesystem::path& file);

} // namespace testsupport
