#pragma once
// The whole content of a file as a test writes it or reads it back.

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

/// The file's bytes; empty when it is missing or can't be read.
std::string fileBytes(const std::filesystem::path& file);

/// Makes the file's parent folders and writes `bytes` as its whole content.
void writeFileBytes(const std::filesystem::path& file, std::string_view bytes);

} // namespace testsupport
