#pragma once
// The whole content of a file as a test reads it back.

#include <filesystem>
#include <string>

namespace testsupport {

/// The file's bytes; empty when it is missing or can't be read.
std::string fileBytes(const std::filesystem::path& file);

} // namespace testsupport
