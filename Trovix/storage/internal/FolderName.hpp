#pragma once
// The name of a registered folder in log lines.

#include <filesystem>
#include <string>

namespace trovix::storage::internal {

/// The folder's own name: the last path component, ignoring a trailing "/".
inline std::string folderName(const std::filesystem::path& root) {
    std::string text = root.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).filename().string();
}

} // namespace trovix::storage::internal
