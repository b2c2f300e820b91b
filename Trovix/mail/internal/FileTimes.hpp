#pragma once
// The modification time of a file as the mail stores record it.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace trovix::mail::internal {

/// Seconds since 1970, with the nanoseconds as fraction; nothing when the
/// file can't be examined.
inline std::optional<double> modificationSeconds(const std::filesystem::path& file) {
    struct stat attributes {};
    if (::stat(file.c_str(), &attributes) != 0) return std::nullopt;
    return static_cast<double>(attributes.st_mtim.tv_sec) + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
}

} // namespace trovix::mail::internal
