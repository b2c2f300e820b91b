#pragma once
// The whole content of a file as a test writes it or reads it back, and the
// damaged copies a store kept of it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// The file's bytes; empty when it is missing or can't be read.
std::string fileBytes(const std::filesystem::path& file);

/// Makes the file's parent folders and writes `bytes` as its whole content.
void writeFileBytes(const std::filesystem::path& file, std::string_view bytes);

/// The copies of `file` set aside as damaged ("<file>.corrupt-<time>…"), by
/// name: oldest first (up to nine copies within one second).
std::vector<std::filesystem::path> damagedCopies(const std::filesystem::path& file);

} // namespace testsupport
